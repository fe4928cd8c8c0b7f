/*
 * Checks, mostly by table, how a raw simulator packet and an aircraft profile become a switch
 * state of on, off or unknown, with a source, support level, reason, note and confidence. The
 * tests follow the data along its path: text trimming, the overlay block in the profile's
 * metadata, the signal's configuration, alias lookup in the packet, decoding of the raw value, and
 * the policy that weighs the generic source against the overlay. Small helpers build profiles and
 * run rows, so a new case is mainly new data. History between packets lives in a health tracker,
 * which one test shares between resolvers and another keeps separate.
 */
#include "flyvane_v2/core/adapters/msfs_overlay.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/adapters/overlay_blocks.hpp"
#include "flyvane_v2/core/adapters/overlay_text.hpp"
#include "flyvane_v2/core/adapters/packet_index.hpp"
#include "flyvane_v2/core/profiles/profiles.hpp"

#include "support/numbers.hpp"

namespace flyvane_v2::adapters {
namespace {

using MsfsR = MSFSOverlayResolver;
using S = SwitchState;
using C = SwitchConfidence;

using ::flyvane_v2::test::kNaN;
using ::flyvane_v2::test::kInf;

// Puts the signals and safe behaviour under metadata and then msfs_overlay, because a block at the
// top level of a profile is not found. The name matters too: it becomes the profile key, and the
// history test looks up its tracked signal under "pmdg_737".
Json msfs_profile(const Json& signals, const Json& safe_behavior = Json::object(), const char* name = "pmdg_737") {
  return {{"name", name}, {"metadata", {{"msfs_overlay", {{"signals", signals}, {"safe_behavior", safe_behavior}}}}}};
}

// Gives expected lists the same type as the results, so they compare directly. The call's
// parentheses also keep the commas of the list inside one macro argument; a bare braced list would
// be split by the preprocessor.
std::vector<std::string> texts(std::initializer_list<const char*> items) {
  return std::vector<std::string>(items.begin(), items.end());
}

// ---- overlay blocks ----

// Python's str.strip(): white space (ASCII, the separators U+001C..U+001F and Unicode
// spaces) leaves both ends, nothing else does, and bytes that are no UTF-8 stay.
TEST(OverlayText, StripTakesWhiteSpaceFromBothEndsOnly) {
  // Escapes and the letters after them stand in separate literals because a hex escape takes in as
  // many hex digits as follow: "\x1fa" would be one oversized escape, not U+001F and the letter a.
  // The two-byte and three-byte rows check that a Unicode space is removed as a whole, while the
  // accented word, whose bytes are also above 0x7f, stays complete.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"", ""},
      {"LIGHT BEACON", "LIGHT BEACON"},
      {"  L:Switch\t\n", "L:Switch"},
      {"\x1f" "a b" "\x1c", "a b"},
      {"\xc2\xa0" "key" "\xe3\x80\x80", "key"},
      {"key\xc2\xa0", "key"},
      {"\xc2\xa0key", "key"},
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
      {"\xff" "key" "\xff", "\xff" "key" "\xff"},
      {" \t ", ""},
      // Control bytes other than white space, and DEL, stay at either end.
      {"\x01" "key" "\x08", "\x01" "key" "\x08"},
      {"\x0e" "key" "\x7f", "\x0e" "key" "\x7f"},
      {"\x1b\x0b" "key", "\x1b\x0b" "key"},
  };
  for (const auto& [raw, stripped] : rows) {
    EXPECT_EQ(overlay_text::strip_view(raw), stripped) << raw;
  }
}

// The test reads whole words: a byte past 0x7f is seen at every place of a word and in
// the bytes after the last whole word.
TEST(OverlayText, IsAsciiSeesAHighByteAnywhere) {
  EXPECT_TRUE(overlay_text::is_ascii(""));
  // With eight-byte words, 19 bytes make two whole words and three left over, so the sizes cover
  // text shorter than a word, exact multiples and tails. The filler 0x7f is the highest ASCII byte
  // and 0x80 the lowest one outside it, which pins the boundary from both sides.
  for (std::size_t size = 1; size <= 19; ++size) {
    std::string text(size, '\x7f');
    EXPECT_TRUE(overlay_text::is_ascii(text)) << size;
    for (std::size_t at = 0; at < size; ++at) {
      // A new copy for each position leaves exactly one high byte in the text, so a position that
      // the check skips cannot be hidden by another high byte elsewhere.
      std::string high = text;
      high[at] = '\x80';
      EXPECT_FALSE(overlay_text::is_ascii(high)) << size << " at " << at;
    }
  }
}

// Metadata, the block and its signals must each be a mapping. Where one of them has another shape,
// such as a list or a text, the reader gives an empty mapping, so callers can go on without
// testing the shape themselves.
TEST(OverlayBlocks, BlockIsFoundOnlyInsideMetadata) {
  const Json block = {{"signals", {{"beacon_on", {{"decoder", "x"}}}}}};
  const Json in_metadata = {{"name", " Fenix "}, {"metadata", {{"msfs_overlay", block}, {"xplane_overlay", block}}}};
  EXPECT_EQ(overlay_blocks::extract_msfs_overlay(in_metadata), block);
  EXPECT_EQ(overlay_blocks::resolve_msfs_profile_key(in_metadata), "fenix");
  EXPECT_EQ(overlay_blocks::extract_xplane_overlay(in_metadata), block);

  // The same block one level too high is ignored. A profile written this way therefore behaves as
  // if it had no overlay at all.
  const Json top_level = {{"name", "x"}, {"msfs_overlay", block}};
  EXPECT_TRUE(overlay_blocks::extract_msfs_overlay(top_level).empty());

  EXPECT_TRUE(overlay_blocks::extract_msfs_overlay({}).empty());
  EXPECT_EQ(overlay_blocks::resolve_msfs_profile_key({}), "default");
  EXPECT_EQ(overlay_blocks::resolve_xplane_profile_key({}), "default");

  // The wrong shape moves through the levels: first the block is a list, then the signals are,
  // then the metadata is a text that happens to equal the block's name. All three end in an empty
  // result.
  const Json list_block = {{"metadata", {{"msfs_overlay", Json::array({block})}}}};
  EXPECT_TRUE(overlay_blocks::extract_msfs_overlay(list_block).empty());
  const Json list_signals = {{"metadata", {{"msfs_overlay", {{"signals", Json::array({"beacon_on"})}}}}}};
  EXPECT_TRUE(overlay_blocks::signal_configs(overlay_blocks::extract_msfs_overlay(list_signals)).empty());
  const Json bad_metadata = {{"metadata", "msfs_overlay"}};
  EXPECT_TRUE(overlay_blocks::extract_msfs_overlay(bad_metadata).empty());
}

// A profile can also arrive as a typed record or as loose name and metadata fields. The key is
// trimmed and put in lower case as for a JSON profile, so "  PMDG 737  " and "pmdg 737" share one
// key; the inner blank stays.
TEST(OverlayBlocks, RecordsAndOtherObjects) {
  core::AircraftProfile record;
  record.name = "  PMDG 737  ";
  EXPECT_TRUE(overlay_blocks::extract_msfs_overlay(record).empty());
  EXPECT_EQ(overlay_blocks::resolve_msfs_profile_key(record), "pmdg 737");
  EXPECT_EQ(overlay_blocks::resolve_xplane_profile_key(record), "pmdg 737");
  record.metadata = {{"msfs_overlay", {{"signals", Json::object()}}}};
  EXPECT_EQ(overlay_blocks::extract_msfs_overlay(record).size(), 1U);

  // Some other profile-like object: MSFS reads its fields, X-Plane finds nothing.
  const Json name = "Zibo";
  const Json metadata = {{"msfs_overlay", {{"signals", Json::object()}}}, {"xplane_overlay", {{"a", 1}}}};
  // The fields are passed by address so that one of them can be missing. The last check uses this:
  // with a null name the key falls back to "default" although the metadata is there.
  const auto other = OverlayProfileRef::object(&name, &metadata);
  EXPECT_EQ(overlay_blocks::extract_msfs_overlay(other).size(), 1U);
  EXPECT_EQ(overlay_blocks::resolve_msfs_profile_key(other), "zibo");
  EXPECT_TRUE(overlay_blocks::extract_xplane_overlay(other).empty());
  EXPECT_EQ(overlay_blocks::resolve_xplane_profile_key(other), "default");
  EXPECT_EQ(overlay_blocks::resolve_msfs_profile_key(OverlayProfileRef::object(nullptr, &metadata)), "default");
}

// The name follows Python's idea of an empty value: 0, false, null, an empty text and an empty
// list all give "default", while a nonzero number such as 737 becomes the text "737". Blanks are
// removed before the fallback is decided, so "   " gives "default" and not an empty key.
TEST(OverlayBlocks, ProfileKeyFromNames) {
  struct Row {
    const char* label;
    Json name;
    const char* expected;
  };
  const std::vector<Row> rows = {
      {"blanks", " Fenix A320 ", "fenix a320"},
      {"empty", "", "default"},
      {"blank only", "   ", "default"},
      {"number", 737, "737"},
      {"zero", 0, "default"},
      {"false", false, "default"},
      {"null", nullptr, "default"},
      {"empty list", Json::array(), "default"},
      {"unicode blanks", "\u3000Fenix\u00a0", "fenix"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const Json profile = {{"name", row.name}};
    EXPECT_EQ(overlay_blocks::resolve_msfs_profile_key(profile), row.expected);
  }
  // A missing name and a profile that is not a mapping end in the same fallback as an empty name,
  // so the key is usable text in these cases too.
  EXPECT_EQ(overlay_blocks::resolve_msfs_profile_key(Json{{"metadata", Json::object()}}), "default");
  EXPECT_EQ(overlay_blocks::resolve_msfs_profile_key(Json("a text profile")), "default");
}

TEST(OverlayBlocks, SignalConfigIsByExactNameAndNonMappingsAreEmpty) {
  const Json signals = {{"beacon_on", "L:BEACON"}, {"strobe_on", {{"decoder", "x"}}}};
  EXPECT_TRUE(overlay_blocks::signal_config(signals, "beacon_on").empty());
  // Comparing addresses proves that the entry inside signals is handed back and not a copy. The
  // result is therefore valid only as long as the signals object lives and is not changed.
  EXPECT_EQ(&overlay_blocks::signal_config(signals, "strobe_on"), &signals.at("strobe_on"));
  EXPECT_TRUE(overlay_blocks::signal_config(signals, "Strobe_on").empty());
  EXPECT_TRUE(overlay_blocks::signal_config(signals, "strobe_on ").empty());
}

// This step neither trims nor drops anything: duplicates, blanks and unusable items keep their
// places, so three items in give three items out. Removing blanks and repeats is left to the later
// candidate step. A single text is not taken as a list of one.
TEST(OverlayBlocks, AliasListsKeepItemsAsWritten) {
  EXPECT_EQ(overlay_blocks::normalize_aliases(Json::array({"L:A", "L:A", ""})), texts({"L:A", "L:A", ""}));
  EXPECT_EQ(overlay_blocks::normalize_aliases(Json::array({5, " x "})), texts({"5", " x "}));
  EXPECT_TRUE(overlay_blocks::normalize_aliases("L:A").empty());
  EXPECT_TRUE(overlay_blocks::normalize_aliases(Json::object()).empty());
  // Items that are neither text nor whole numbers name nothing.
  EXPECT_EQ(overlay_blocks::normalize_aliases(Json::array({true, 1.5, nullptr})), texts({"", "", ""}));
}

TEST(OverlayBlocks, LenientBooleansSupportLevelsAndDecoderNames) {
  const Json yes = " YES ";
  const Json off = "off";
  const Json one = 1;
  const Json zero = 0;
  const Json maybe = "maybe";
  // The second argument is the fallback. In the yes, off, 1 and 0 checks it is the opposite of
  // what the value suggests, which shows whether the value was read: " YES " overrides false, but
  // the number 1 leaves false in place and 0 leaves true. Numbers are thus not taken as booleans
  // here.
  EXPECT_TRUE(overlay_blocks::to_bool(&yes, false));
  EXPECT_FALSE(overlay_blocks::to_bool(&off, true));
  EXPECT_FALSE(overlay_blocks::to_bool(&one, false));
  EXPECT_TRUE(overlay_blocks::to_bool(&zero, true));
  EXPECT_TRUE(overlay_blocks::to_bool(&maybe, true));
  EXPECT_FALSE(overlay_blocks::to_bool(nullptr, false));

  const Json unreliable = " Unreliable ";
  const Json other = "partial";
  // Support words are trimmed and compared without case. A word outside the known set, or a value
  // that is not text, yields the fallback given by the caller, so "partial" turns into "unknown"
  // here and the number 1 into "supported".
  EXPECT_EQ(overlay_blocks::normalize_support(&unreliable, SwitchSupport::supported), "unreliable");
  EXPECT_EQ(overlay_blocks::normalize_support(&other, SwitchSupport::unknown), "unknown");
  EXPECT_EQ(overlay_blocks::normalize_support(&one, SwitchSupport::supported), "supported");

  // A null decoder and a missing one must stay different. A missing one gives empty text, which
  // lets the seatbelt_on signal use its own default rule; null gives the name "none", which
  // switches that default off.
  EXPECT_EQ(overlay_blocks::msfs_decoder_name(Json{{"decoder", " PMDG_Seatbelt_Sign "}}), "pmdg_seatbelt_sign");
  EXPECT_EQ(overlay_blocks::msfs_decoder_name(Json{{"decoder", nullptr}}), "none");
  EXPECT_EQ(overlay_blocks::msfs_decoder_name(Json::object()), "");
  // The exact text for a numeric decoder is left open. What counts is that it is not empty, since
  // empty means no decoder given, and that it maps to the unlisted kind.
  const std::string number_form = overlay_blocks::msfs_decoder_name(Json{{"decoder", 7}});
  EXPECT_FALSE(number_form.empty());
  EXPECT_EQ(MsfsR::decoder_kind_(number_form), MSFSDecoder::unlisted);
}

// One badly typed entry must not spoil the rest of the configuration. Here "bogus" falls back to
// "unknown", the overlay alias given as plain text gives no aliases, and the number 1 does not
// grant allow_positive_unreliable. Notes of 5 are not text, so the note is taken from discovery
// instead.
TEST(OverlayBlocks, SignalConfigReadsEveryKeyLeniently) {
  const MSFSSignalConfig c = MSFSSignalConfig::from_json({
      {"support", {{"generic", " Unreliable "}, {"overlay", "bogus"}}},
      {"aliases", {{"generic", Json::array({"G1"})}, {"overlay", "L:ONE"}}},
      {"decoder", "FENIX_Strobe_Selector"},
      {"prefer_overlay_on_conflict", "YES"},
      {"allow_positive_unreliable", 1},
      {"notes", 5},
      {"discovery", {{"notes", "from discovery"}}},
  });
  EXPECT_EQ(c.support_generic, "unreliable");
  EXPECT_EQ(c.support_overlay, "unknown");
  EXPECT_EQ(c.aliases_generic, texts({"G1"}));
  EXPECT_TRUE(c.aliases_overlay.empty());
  EXPECT_EQ(c.decoder_kind, MSFSDecoder::fenix_strobe_selector);
  EXPECT_TRUE(c.prefer_overlay_on_conflict);
  EXPECT_FALSE(c.allow_positive_unreliable);
  EXPECT_EQ(MsfsR::signal_note_(c), "from discovery");

  // Empty notes still count as given and stop the fallback to discovery, unlike the number 5
  // above. The aliases and support entries have the wrong shape as a whole, which leaves the
  // defaults for both.
  const MSFSSignalConfig empty_notes = MSFSSignalConfig::from_json(
      {{"notes", ""}, {"discovery", {{"notes", "ignored"}}}, {"aliases", Json::array({"x"})}, {"support", "x"}});
  EXPECT_EQ(MsfsR::signal_note_(empty_notes), "");
  EXPECT_TRUE(empty_notes.aliases_generic.empty());
  EXPECT_EQ(empty_notes.support_generic, "supported");

  // These are the defaults for a configuration that cannot be read: generic counts as supported
  // and overlay as unknown. A signal without a usable entry can therefore still be resolved from
  // the caller's generic aliases.
  const MSFSSignalConfig not_a_mapping = MSFSSignalConfig::from_json(Json::array({1}));
  EXPECT_EQ(not_a_mapping.support_generic, "supported");
  EXPECT_EQ(not_a_mapping.support_overlay, "unknown");
  EXPECT_EQ(not_a_mapping.decoder_kind, MSFSDecoder::none);
}

// Preferring unknown over an unreliable source is the cautious setting and also the default. It
// takes a readable false, such as " off ", to turn it off. The number 0 and a list holding false
// are not readable here, so the cautious setting stays.
TEST(OverlayBlocks, ResolverReadsSafeBehaviour) {
  EXPECT_TRUE(MsfsR(msfs_profile(Json::object())).prefer_unknown_for_unreliable());
  EXPECT_FALSE(
      MsfsR(msfs_profile(Json::object(), {{"prefer_unknown_for_unreliable", " off "}})).prefer_unknown_for_unreliable());
  EXPECT_TRUE(MsfsR(msfs_profile(Json::object(), {{"prefer_unknown_for_unreliable", 0}})).prefer_unknown_for_unreliable());
  const Json list_safe = {{"metadata", {{"msfs_overlay", {{"safe_behavior", Json::array({false})}}}}}};
  EXPECT_TRUE(MsfsR(list_safe).prefer_unknown_for_unreliable());
  EXPECT_EQ(MsfsR().profile_key(), "default");
}

// ---- value lookup ----

TEST(MSFSValueLookup, AliasCandidates) {
  struct Row {
    const char* alias;
    bool overlay;
    std::vector<std::string> expected;
  };
  const std::vector<Row> rows = {
      {"  LIGHT BEACON ", false, texts({"LIGHT BEACON"})},
      {"L:BEACON", false, texts({"L:BEACON"})},
      {"BEACON", true, texts({"BEACON", "LBEACON", "L:BEACON", "LVAR:BEACON"})},
      {"L:BEACON", true, texts({"L:BEACON", "BEACON", "LBEACON", "LVAR:BEACON"})},
      {"lvar:BEACON", true, texts({"lvar:BEACON", "BEACON", "LBEACON", "L:BEACON"})},
      {"LVAR:L:BEACON", true, texts({"LVAR:L:BEACON", "BEACON", "LBEACON", "L:BEACON", "LVAR:BEACON"})},
      {"L:L:BEACON", true, texts({"L:L:BEACON", "L:BEACON", "LL:BEACON", "LVAR:L:BEACON"})},
      {"L: BEACON", true, texts({"L: BEACON", "BEACON", "LBEACON", "L:BEACON", "LVAR:BEACON"})},
      {"L:", true, texts({"L:"})},
      {"lvar:", true, texts({"lvar:"})},
      {"   ", true, {}},
      {"", false, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.alias) + (row.overlay ? " overlay" : " generic"));
    EXPECT_EQ(MsfsR::alias_candidates_(row.alias, row.overlay), row.expected);
  }
}

// Results are pointers, so a null pointer means nothing was found while a JSON false is a real
// value. A JSON null in the packet counts as not found. Order matters because single-value
// decoders use the first result.
TEST(MSFSValueLookup, ValuesInAliasThenCandidateOrder) {
  const Json raw = {{"L:SEAT", 1},         {"SEAT", 0},     {"lbeacon", true},
                    {"L:NULLED", nullptr}, {"l:nulled", 2}, {"Off", false}};
  const CaselessIndex index = packet_index(raw);

  // Only key "lbeacon" in lower case: the "LBEACON" candidate finds it caselessly.
  auto values = MsfsR::get_values_(index, texts({"L:BEACON", "BEACON"}), true);
  ASSERT_EQ(values.size(), 1U);
  EXPECT_EQ(*values[0], true);
  // A second alias differing only in case adds nothing.
  EXPECT_EQ(MsfsR::get_values_(index, texts({"BEACON", "beacon"}), true).size(), 1U);
  // One variable under two spellings is found twice, exact form first.
  values = MsfsR::get_values_(index, texts({"L:SEAT"}), true);
  ASSERT_EQ(values.size(), 2U);
  EXPECT_EQ(*values[0], 1);
  EXPECT_EQ(*values[1], 0);
  EXPECT_EQ(*MsfsR::get_value_(index, texts({"L:SEAT"}), true), 1);
  // A null under the exact key does not hide the caseless winner.
  values = MsfsR::get_values_(index, texts({"L:NULLED"}), true);
  ASSERT_EQ(values.size(), 1U);
  EXPECT_EQ(*values[0], 2);
  // false is present and wins over a later alias.
  EXPECT_EQ(*MsfsR::get_value_(index, texts({"Off", "SEAT"}), false), false);
  // Generic lookups get no L-var forms.
  EXPECT_EQ(MsfsR::get_value_(index, texts({"NULLED"}), false), nullptr);
  EXPECT_EQ(MsfsR::get_value_(index, {}, true), nullptr);
  // Payloads that are not mappings find nothing.
  const Json not_a_packet = Json::array({1});
  EXPECT_TRUE(MsfsR::get_values_(packet_index(not_a_packet), texts({"SEAT"}), true).empty());
}

// The plain reading takes a finite number above zero as ON, zero as OFF and a negative one as
// UNKNOWN. Text is trimmed and compared without case against a few words, then tried as a decimal
// number. Selector words such as "auto" and "armed" stay UNKNOWN here because they have a meaning
// only under the seat-belt rule.
TEST(MSFSValueLookup, ToSwitchState) {
  struct Row {
    const char* label;
    Json value;
    S expected;
  };
  // Some rows guard conversions. The largest unsigned 64-bit number would turn into -1 as a signed
  // one and wrongly read as UNKNOWN. "1e400" is beyond the range of a double and must not become
  // an infinite ON. Negative zero equals zero, so it is OFF and not treated as negative. An
  // underscore may stand between digits, but two in a row make the text unreadable.
  const std::vector<Row> rows = {
      {"null", nullptr, S::UNKNOWN},
      {"true", true, S::ON},
      {"false", false, S::OFF},
      {"1", 1, S::ON},
      {"2", 2, S::ON},
      {"0.5", 0.5, S::ON},
      {"100", 100, S::ON},
      {"huge unsigned", std::numeric_limits<std::uint64_t>::max(), S::ON},
      {"0", 0, S::OFF},
      {"0.0", 0.0, S::OFF},
      {"-0.0", -0.0, S::OFF},
      {"-1", -1, S::UNKNOWN},
      {"nan number is unreadable", kNaN, S::UNKNOWN},
      {"+inf number is unreadable", kInf, S::UNKNOWN},
      {"-inf number", -kInf, S::UNKNOWN},
      {"' On '", " On ", S::ON},
      {"TRUE", "TRUE", S::ON},
      {"yes", "yes", S::ON},
      {"text 2", "2", S::ON},
      {"text 1.0", "1.0", S::ON},
      {"text 1e3", "1e3", S::ON},
      {"underscores", "1_000", S::ON},
      {"off", "off", S::OFF},
      {"No", "No", S::OFF},
      {"text 0.0", "0.0", S::OFF},
      {"text -0.0", "-0.0", S::OFF},
      {"text -1", "-1", S::UNKNOWN},
      {"abc", "abc", S::UNKNOWN},
      {"empty", "", S::UNKNOWN},
      {"armed", "armed", S::UNKNOWN},
      {"auto", "auto", S::UNKNOWN},
      {"text nan is unreadable", "nan", S::UNKNOWN},
      {"text inf is unreadable", "inf", S::UNKNOWN},
      {"text -inf", "-inf", S::UNKNOWN},
      {"text overflow", "1e400", S::UNKNOWN},
      {"hex", "0x1", S::UNKNOWN},
      {"decimal comma", "1,5", S::UNKNOWN},
      {"double underscore", "1__0", S::UNKNOWN},
      {"list", Json::array({1}), S::UNKNOWN},
      {"mapping", {{"a", 1}}, S::UNKNOWN},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(MsfsR::to_switch_state_(row.value), row.expected);
  }
}

// Selector positions are whole numbers from zero up, with halves rounded to the even neighbour:
// 0.5 gives 0, 1.5 and 2.5 both give 2, and 3.5 gives 4. An empty result means unreadable, which
// has to stay separate from the valid position 0.
TEST(MSFSValueLookup, SelectorPositions) {
  struct Row {
    const char* label;
    Json value;
    std::optional<std::int64_t> expected;
  };
  // The sign is tested before rounding, so -0.4 is refused although it would round to zero, while
  // -0.0 is not below zero and gives 0. 1e300 does not fit a 64-bit integer, and converting it
  // directly is undefined in C++, so the result is held at the largest integer. No selector table
  // has that position.
  const std::vector<Row> rows = {
      {"text with blanks", " 2 ", 2},
      {"empty text", "", std::nullopt},
      {"negative text", "-1", std::nullopt},
      {"half to even text", "2.5", 2},
      {"exponent", "1e1", 10},
      {"underscores", "1_0", 10},
      {"0.5", 0.5, 0},
      {"1.5", 1.5, 2},
      {"3.5", 3.5, 4},
      {"-0.4 is negative", -0.4, std::nullopt},
      {"-0.0", -0.0, 0},
      {"true", true, 1},
      {"false", false, 0},
      {"nan", kNaN, std::nullopt},
      {"inf", kInf, std::nullopt},
      {"text nan", "nan", std::nullopt},
      {"text inf", "inf", std::nullopt},
      {"text overflow", "1e400", std::nullopt},
      {"huge number stays a large position", 1e300, std::numeric_limits<std::int64_t>::max()},
      {"list", Json::array({2}), std::nullopt},
      {"null", nullptr, std::nullopt},
      {"junk", "two", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(MsfsR::parse_selector_numeric_(row.value), row.expected);
  }
}

// ---- decoder table ----

struct DecoderRow {
  const char* decoder;  // nullptr: the configuration has no "decoder" entry
  const char* signal;
  std::vector<Json> values;  // the first is the single raw value; all form the list
  S expected;
};

// Runs a row through the same configuration reader and dispatcher that profiles use. The list
// holds pointers into row.values, so the row has to outlive the call, which it does here.
S decode(const DecoderRow& row) {
  Json config = Json::object();
  // The entry is left out for a null decoder name instead of being set to JSON null, because the
  // reader treats those two cases differently.
  if (row.decoder != nullptr) config["decoder"] = row.decoder;
  const MSFSSignalConfig c = MSFSSignalConfig::from_json(config);
  std::vector<const Json*> list;
  for (const Json& v : row.values) list.push_back(&v);
  // An empty row passes both a null pointer and an empty list, which stands for a packet in which
  // no alias was found.
  return MsfsR::resolve_switch_state_(row.signal, c, list.empty() ? nullptr : list.front(), list);
}

// Values are written as JSON, so a failure message shows the text "1" in quotes and the number 1
// without them. Several decoders treat the two differently.
std::string describe(const DecoderRow& row) {
  std::string out = std::string(row.decoder == nullptr ? "(none)" : row.decoder) + " " + row.signal + " [";
  for (const Json& v : row.values) out += v.dump() + " ";
  return out + "]";
}

// A failed expectation does not stop the loop, so one run reports every row that is wrong, each
// with its own trace.
void check_rows(const std::vector<DecoderRow>& rows) {
  for (const DecoderRow& row : rows) {
    SCOPED_TRACE(describe(row));
    EXPECT_EQ(decode(row), row.expected);
  }
}

// Runs one set of values through both sign decoders to show where they part. The seat-belt rule
// takes the values 1, 2, 50 and 100 as ON. The no-smoking rule accepts 100 but leaves 1, 2 and 50
// UNKNOWN, as it does "auto" and "armed".
TEST(MSFSDecoders, PmdgSignRules) {
  const char* sb = "pmdg_seatbelt_sign";
  const char* ns = "pmdg_no_smoking_sign";
  std::vector<DecoderRow> rows;
  struct Pair {
    Json value;
    S seatbelt;
    S no_smoking;
  };
  // Numbers match a known position within 0.001: 0.001 is still OFF but 0.0011 is UNKNOWN, and
  // 49.9995 counts as 50. Text numbers must match exactly, so "1" is read and "1.0" is not. A
  // boolean is handled apart from numbers: for no smoking, true is ON although the number 1 is
  // UNKNOWN.
  const std::vector<Pair> pairs = {
      {0, S::OFF, S::OFF},
      {0.0005, S::OFF, S::OFF},
      {0.001, S::OFF, S::OFF},
      {false, S::OFF, S::OFF},
      {"off", S::OFF, S::OFF},
      {" No ", S::OFF, S::OFF},
      {1, S::ON, S::UNKNOWN},
      {1.0009, S::ON, S::UNKNOWN},
      {1.0005, S::ON, S::UNKNOWN},
      {2, S::ON, S::UNKNOWN},
      {50, S::ON, S::UNKNOWN},
      {49.9995, S::ON, S::UNKNOWN},
      {100, S::ON, S::ON},
      {99.9995, S::ON, S::ON},
      {true, S::ON, S::ON},
      {"on", S::ON, S::ON},
      {"100", S::ON, S::ON},
      {"1", S::ON, S::UNKNOWN},
      {"2", S::ON, S::UNKNOWN},
      {"50", S::ON, S::UNKNOWN},
      {" AUTO ", S::ON, S::UNKNOWN},
      {"armed", S::ON, S::UNKNOWN},
      {0.5, S::UNKNOWN, S::UNKNOWN},
      {0.0011, S::UNKNOWN, S::UNKNOWN},
      {1.5, S::UNKNOWN, S::UNKNOWN},
      {3, S::UNKNOWN, S::UNKNOWN},
      {99, S::UNKNOWN, S::UNKNOWN},
      {-1, S::UNKNOWN, S::UNKNOWN},
      {kNaN, S::UNKNOWN, S::UNKNOWN},
      {kInf, S::UNKNOWN, S::UNKNOWN},
      {"1.0", S::UNKNOWN, S::UNKNOWN},
      {"100.0", S::UNKNOWN, S::UNKNOWN},
      {"", S::UNKNOWN, S::UNKNOWN},
      {Json::array({1}), S::UNKNOWN, S::UNKNOWN},
  };
  for (const Pair& p : pairs) {
    rows.push_back({sb, "seatbelt_on", {p.value}, p.seatbelt});
    rows.push_back({ns, "no_smoking_on", {p.value}, p.no_smoking});
  }
  // With no value at all, both rules must give UNKNOWN; a missing value must not be taken for
  // zero, which would mean OFF.
  rows.push_back({sb, "seatbelt_on", {}, S::UNKNOWN});
  rows.push_back({ns, "no_smoking_on", {}, S::UNKNOWN});
  check_rows(rows);
}

// The value "auto" reveals which rule ran, since it is ON under the seat-belt rule and UNKNOWN
// under the plain reading. The default for a missing decoder needs the exact signal name, so
// "Seatbelt_on" does not get it. An unlisted decoder name falls back to the plain reading: 2 is ON
// there, but "auto" is not understood.
TEST(MSFSDecoders, DecoderNamesSelectRules) {
  check_rows({
      // Mixed case and blanks still select the seat-belt rule, on any signal.
      {" PMDG_Seatbelt_Sign ", "no_smoking_on", {"auto"}, S::ON},
      // No decoder on the seat-belt signal: seat-belt rule; elsewhere the plain reading.
      {nullptr, "seatbelt_on", {2}, S::ON},
      {nullptr, "seatbelt_on", {"auto"}, S::ON},
      {nullptr, "Seatbelt_on", {"auto"}, S::UNKNOWN},
      {nullptr, "no_smoking_on", {2}, S::ON},
      // A null decoder reads "none", which is a name, not an absent decoder.
      {"none", "seatbelt_on", {"auto"}, S::UNKNOWN},
      {"pmdg_seatbelt_sign_v2", "seatbelt_on", {"auto"}, S::UNKNOWN},
      {"pmdg_seatbelt_sign_v2", "seatbelt_on", {2}, S::ON},
  });
  // The null entry itself, read from the profile.
  const MSFSSignalConfig null_decoder = MSFSSignalConfig::from_json({{"decoder", nullptr}});
  const Json value = "auto";
  EXPECT_EQ(MsfsR::resolve_switch_state_("seatbelt_on", null_decoder, &value), S::UNKNOWN);
}

// The strobe decoder rounds first and then takes 2 as ON and 0 or 1 as OFF: 1.5 becomes 2 and is
// ON, while 2.6 becomes 3 and is UNKNOWN. The two landing-light decoders differ at position 1,
// which is OFF for pmdg737_landing_lights and ON for pmdg777_landing_lights. Both skip unreadable
// values if another one can be read.
TEST(MSFSDecoders, PmdgLightDecoders) {
  check_rows({
      {"pmdg737_strobe_position", "strobe_on", {1.5}, S::ON},
      {"pmdg737_strobe_position", "strobe_on", {2.5}, S::ON},
      {"pmdg737_strobe_position", "strobe_on", {0.5}, S::OFF},
      {"pmdg737_strobe_position", "strobe_on", {1}, S::OFF},
      {"pmdg737_strobe_position", "strobe_on", {2.6}, S::UNKNOWN},
      {"pmdg737_strobe_position", "strobe_on", {true}, S::OFF},
      {"pmdg737_strobe_position", "strobe_on", {"x"}, S::UNKNOWN},
      {"pmdg737_landing_lights", "landing_lights_on", {0, "x", 2}, S::ON},
      {"pmdg737_landing_lights", "landing_lights_on", {1, 1}, S::OFF},
      {"pmdg737_landing_lights", "landing_lights_on", {"x", nullptr}, S::UNKNOWN},
      {"pmdg737_landing_lights", "landing_lights_on", {3}, S::ON},
      {"pmdg737_landing_lights", "landing_lights_on", {}, S::UNKNOWN},
      {"pmdg777_landing_lights", "landing_lights_on", {0, 1}, S::ON},
      {"pmdg777_landing_lights", "landing_lights_on", {0, 0.4}, S::OFF},
      {"pmdg777_landing_lights", "landing_lights_on", {0, 0.5}, S::OFF},
      {"pmdg777_landing_lights", "landing_lights_on", {0, 1.5}, S::ON},
      {"pmdg777_landing_lights", "landing_lights_on", {kNaN, 0}, S::OFF},
      {"fbw_binary_switch", "x", {1}, S::ON},
      {"fbw_binary_switch", "x", {true}, S::ON},
      {"fbw_binary_switch", "x", {0}, S::OFF},
      {"fbw_binary_switch", "x", {false}, S::OFF},
      {"fbw_binary_switch", "x", {2}, S::UNKNOWN},
      {"fbw_binary_switch", "x", {"abc"}, S::UNKNOWN},
  });
}

// Positions do not mean the same in all tables. For the fenix selectors 0 is OFF, but for
// fbw_strobe_selector and fbw_no_smoking_selector 0 is ON and 2 is OFF. Middle or unused positions
// can be UNKNOWN: position 1 of fenix_signs_selector claims neither state. Booleans count as
// positions 0 and 1, so true is OFF for fenix_landing_light_selector.
TEST(MSFSDecoders, FenixAndFlyByWireSingleSelectors) {
  check_rows({
      {"fenix_strobe_selector", "strobe_on", {0}, S::OFF},
      {"fenix_strobe_selector", "strobe_on", {1}, S::ON},
      {"fenix_strobe_selector", "strobe_on", {2}, S::ON},
      {"fenix_strobe_selector", "strobe_on", {3}, S::UNKNOWN},
      {"fenix_strobe_selector", "strobe_on", {" 1 "}, S::ON},
      {"fenix_strobe_selector", "strobe_on", {0.5}, S::OFF},
      {"fenix_strobe_selector", "strobe_on", {2.5}, S::ON},
      {"fenix_strobe_selector", "strobe_on", {2.6}, S::UNKNOWN},
      {"fenix_strobe_selector", "strobe_on", {-1}, S::UNKNOWN},
      {"fenix_strobe_selector", "strobe_on", {""}, S::UNKNOWN},
      {"fenix_strobe_selector", "strobe_on", {true}, S::ON},
      {"fenix_strobe_selector", "strobe_on", {false}, S::OFF},
      {"fenix_nav_logo_selector", "logo_on", {1}, S::ON},
      {"fenix_nav_logo_selector", "logo_on", {0}, S::OFF},
      {"fenix_nav_logo_selector", "logo_on", {3}, S::UNKNOWN},
      {"fenix_landing_light_selector", "landing_lights_on", {1}, S::OFF},
      {"fenix_landing_light_selector", "landing_lights_on", {true}, S::OFF},
      {"fenix_landing_light_selector", "landing_lights_on", {2}, S::ON},
      {"fenix_signs_selector", "no_smoking_on", {1}, S::UNKNOWN},
      {"fenix_signs_selector", "no_smoking_on", {true}, S::UNKNOWN},
      {"fenix_signs_selector", "no_smoking_on", {2}, S::ON},
      {"fenix_signs_selector", "no_smoking_on", {0}, S::OFF},
      {"fenix_seatbelt_selector", "seatbelt_on", {2}, S::UNKNOWN},
      {"fenix_seatbelt_selector", "seatbelt_on", {1}, S::ON},
      {"fenix_seatbelt_selector", "seatbelt_on", {0}, S::OFF},
      {"fbw_strobe_selector", "strobe_on", {0}, S::ON},
      {"fbw_strobe_selector", "strobe_on", {false}, S::ON},
      {"fbw_strobe_selector", "strobe_on", {1}, S::ON},
      {"fbw_strobe_selector", "strobe_on", {2}, S::OFF},
      {"fbw_no_smoking_selector", "no_smoking_on", {0}, S::ON},
      {"fbw_no_smoking_selector", "no_smoking_on", {1}, S::UNKNOWN},
      {"fbw_no_smoking_selector", "no_smoking_on", {2}, S::OFF},
  });
  // Single-value decoders see only the first overlay value.
  check_rows({{"fenix_landing_light_selector", "landing_lights_on", {0, 2}, S::OFF}});
}

// One value that reads ON is enough for ON, and unreadable values are normally ignored. The
// decoder fenix_landing_light_pair is stricter about OFF: {0, 7} is UNKNOWN there, while
// fenix_strobe_selector gives OFF for the same values. Its name sets no limit of two, since {0, 0,
// 2} is ON through the third value.
TEST(MSFSDecoders, ListDecodersCombineEveryValue) {
  check_rows({
      {"fenix_strobe_selector", "strobe_on", {0, 2}, S::ON},
      {"fenix_strobe_selector", "strobe_on", {0, 7}, S::OFF},
      {"fenix_strobe_selector", "strobe_on", {"x"}, S::UNKNOWN},
      {"fenix_strobe_selector", "strobe_on", {}, S::UNKNOWN},
      {"fenix_nose_light_selector", "taxi_lights_on", {0, 1}, S::ON},
      {"fenix_nose_light_selector", "taxi_lights_on", {0, 0}, S::OFF},
      {"fbw_landing_light_selector", "landing_lights_on", {1, 0}, S::ON},
      {"fbw_landing_light_selector", "landing_lights_on", {1, 2}, S::OFF},
      {"fbw_landing_light_selector", "landing_lights_on", {}, S::UNKNOWN},
      {"fbw_nose_light_selector", "taxi_lights_on", {2}, S::OFF},
      {"fbw_nose_light_selector", "taxi_lights_on", {2, 1}, S::ON},
      {"fenix_landing_light_pair", "landing_lights_on", {2, 0}, S::ON},
      {"fenix_landing_light_pair", "landing_lights_on", {1, 0}, S::OFF},
      {"fenix_landing_light_pair", "landing_lights_on", {0, 7}, S::UNKNOWN},
      {"fenix_landing_light_pair", "landing_lights_on", {2, "x"}, S::ON},
      {"fenix_landing_light_pair", "landing_lights_on", {"x", 2}, S::ON},
      {"fenix_landing_light_pair", "landing_lights_on", {1}, S::OFF},
      {"fenix_landing_light_pair", "landing_lights_on", {0, 0, 2}, S::ON},
      {"fenix_landing_light_pair", "landing_lights_on", {}, S::UNKNOWN},
      {"fenix_binary_light", "beacon_on", {0, 1}, S::ON},
      {"fenix_binary_light", "beacon_on", {0, 0}, S::OFF},
      {"fenix_binary_light", "beacon_on", {false, nullptr}, S::OFF},
      {"fenix_binary_light", "beacon_on", {nullptr}, S::UNKNOWN},
      {"fenix_binary_light", "beacon_on", {kNaN, 0}, S::OFF},
      {"fenix_binary_light", "beacon_on", {}, S::UNKNOWN},
  });
  // A caller with one value and no list still reaches the list decoders.
  const MSFSSignalConfig strobe = MSFSSignalConfig::from_json({{"decoder", "fenix_strobe_selector"}});
  const Json two = 2;
  // Leaving out the list must not look like an empty list, which would give UNKNOWN. The single
  // value 2 is used in its place, and UNKNOWN results only when that pointer is null as well.
  EXPECT_EQ(MsfsR::resolve_switch_state_("strobe_on", strobe, &two), S::ON);
  EXPECT_EQ(MsfsR::resolve_switch_state_("strobe_on", strobe, nullptr), S::UNKNOWN);
  // The class-level entry the beacon diagnostics use.
  const Json one = 1;
  const Json* beacon[] = {&one};
  EXPECT_EQ(to_string(MsfsR::decode_fenix_binary_light_set_(beacon)), "on");
}

// The order of the states has no effect: ON beats OFF, and OFF beats UNKNOWN. The result is
// UNKNOWN only if no value could be decoded, which includes the empty list.
TEST(MSFSDecoders, MultiValueStateCombination) {
  struct Row {
    std::vector<S> decoded;
    S expected;
  };
  for (const Row& row : std::vector<Row>{{{}, S::UNKNOWN},
                                         {{S::UNKNOWN, S::UNKNOWN}, S::UNKNOWN},
                                         {{S::OFF, S::UNKNOWN}, S::OFF},
                                         {{S::OFF, S::ON}, S::ON},
                                         {{S::UNKNOWN, S::ON, S::OFF}, S::ON},
                                         {{S::OFF, S::OFF}, S::OFF}}) {
    EXPECT_EQ(MsfsR::resolve_multi_value_state_(row.decoded), row.expected);
  }
}

// ---- policy helpers ----

TEST(MSFSPolicy, ContextualHeuristicIsThePmdgSeatbeltAutoPosition) {
  const MSFSSignalConfig pmdg = MSFSSignalConfig::from_json({{"decoder", "pmdg_seatbelt_sign"}});
  const MSFSSignalConfig plain = MSFSSignalConfig::from_json(Json::object());
  struct Row {
    const char* label;
    Json value;
    bool expected;
  };
  // The tolerance is the same as in the decoder: 50.0005 is within 0.001 of 50, but 2.002 is too
  // far from 2. The value 1 and true are direct ON readings, so they are not marked.
  const std::vector<Row> rows = {
      {"AUTO with blanks", " AUTO ", true},
      {"text 2", "2", true},
      {"armed", "armed", true},
      {"text 50", "50", true},
      {"50.0005", 50.0005, true},
      {"2", 2, true},
      {"2.002", 2.002, false},
      {"text 1", "1", false},
      {"true", true, false},
      {"nan", kNaN, false},
      {"list", Json::array({2}), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(MsfsR::is_contextual_heuristic_("seatbelt_on", pmdg, &row.value), row.expected);
    EXPECT_FALSE(MsfsR::is_contextual_heuristic_("no_smoking_on", pmdg, &row.value));
    // Without a decoder, seatbelt_on is still decoded by the seat-belt rule, but the value is not
    // marked as inferred. Decoding and this check therefore have different conditions.
    EXPECT_FALSE(MsfsR::is_contextual_heuristic_("seatbelt_on", plain, &row.value));
  }
  EXPECT_FALSE(MsfsR::is_contextual_heuristic_("seatbelt_on", pmdg, nullptr));
}

TEST(MSFSPolicy, SupportAndPreferenceHelpers) {
  using enum SwitchSupport;
  // The better of the two levels is reported, in the order supported, unreliable, unknown. This
  // applies where no source wins and the result still has to state how good the sources were.
  EXPECT_EQ(MsfsR::final_support_(unknown, unreliable), "unreliable");
  EXPECT_EQ(MsfsR::final_support_(unreliable, supported), "supported");
  EXPECT_EQ(MsfsR::final_support_(unknown, unknown), "unknown");

  const MSFSSignalConfig plain = MSFSSignalConfig::from_json(Json::object());
  const MSFSSignalConfig allow = MSFSSignalConfig::from_json({{"allow_positive_unreliable", "true"}});
  const MSFSSignalConfig deny = MSFSSignalConfig::from_json({{"allow_positive_unreliable", false}});
  // A standard light such as beacon_on may use a positive unreliable value even though the profile
  // says false. Other signals need an explicit yes from the profile, so seatbelt_on is refused by
  // default.
  EXPECT_TRUE(MsfsR::allow_positive_unreliable_state_("beacon_on", deny));
  EXPECT_TRUE(MsfsR::allow_positive_unreliable_state_("seatbelt_on", allow));
  EXPECT_FALSE(MsfsR::allow_positive_unreliable_state_("seatbelt_on", plain));

  const MSFSSignalConfig pmdg = MSFSSignalConfig::from_json({{"decoder", "pmdg_seatbelt_sign"}});
  // The four checks change one condition at a time. The overlay is preferred for seatbelt_on with
  // this decoder if the two known states differ and the support passed in is supported; an
  // unreliable level, an UNKNOWN state or another signal each turns the preference off.
  EXPECT_TRUE(MsfsR::prefer_overlay_over_generic_("seatbelt_on", pmdg, S::ON, S::OFF, supported));
  EXPECT_FALSE(MsfsR::prefer_overlay_over_generic_("seatbelt_on", pmdg, S::ON, S::OFF, unreliable));
  EXPECT_FALSE(MsfsR::prefer_overlay_over_generic_("seatbelt_on", pmdg, S::ON, S::UNKNOWN, supported));
  EXPECT_FALSE(MsfsR::prefer_overlay_over_generic_("no_smoking_on", pmdg, S::ON, S::OFF, supported));
}

// ---- switch resolution ----

struct ResolveRow {
  // Rows name their members in designated initializers, which C++ requires in declaration order. A
  // member added here must stand where the rows will write it, and needs a default unless all rows
  // set it.
  const char* name;
  const char* signal;
  Json config;  // the signal's entry in the overlay block; null: no profile at all
  Json packet;
  S state;
  const char* source;
  const char* support;
  const char* reason;
  const char* note = "";
  C confidence = C::HIGH;
  Json safe_behavior = Json::object();
};

// With both levels supported, the support level cannot settle a disagreement, so rows that use
// this test the rules for lights, preferred overlays and unresolved conflicts.
const Json kOverlaySupported = {{"generic", "supported"}, {"overlay", "supported"}};

Json config_with(const Json& support, const Json& overlay_aliases, const char* decoder = nullptr,
                 Json extra = Json::object()) {
  Json c = {{"support", support}, {"aliases", {{"overlay", overlay_aliases}}}};
  if (decoder != nullptr) c["decoder"] = decoder;
  // Extra entries are applied last and replace a whole top-level key instead of merging into it.
  // Passing "aliases" here drops the overlay aliases set above, so the caller must then repeat
  // them together with the generic ones, as the prepared-candidates test does.
  for (const auto& [k, v] : extra.items()) c[k] = v;
  return c;
}

// The caller's only generic alias is GENERIC, so that packet key is the generic source and the
// overlay keys come from the row's configuration. All result fields are compared, because two
// branches can give the same state and differ only in source, support or confidence.
void check_resolution(const ResolveRow& row) {
  SCOPED_TRACE(row.name);
  // A null configuration gives an empty profile and not a profile with an empty entry, which
  // covers an aircraft without any overlay data.
  const Json profile = row.config.is_null() ? Json() : msfs_profile({{row.signal, row.config}}, row.safe_behavior);
  const MsfsR resolver(profile);
  const SwitchContext context{.ts = 10.0, .on_ground = true, .speed_kts = 0.0};
  const SwitchResolution r = resolver.resolve_switch(packet_index(row.packet), row.signal, {"GENERIC"}, &context);
  EXPECT_EQ(r.signal, row.signal);
  EXPECT_EQ(r.state, row.state);
  EXPECT_EQ(r.source, row.source);
  EXPECT_EQ(r.support, row.support);
  EXPECT_EQ(r.reason, row.reason);
  EXPECT_EQ(r.note, row.note);
  EXPECT_EQ(r.confidence, row.confidence);
}

// The labels follow the order in which sources are tried when they do not disagree: supported
// generic (B1), positive unreliable generic (B2), unreliable generic by policy (B3), then the same
// three steps for the overlay (B4 to B6), and finally UNKNOWN (B7). Order shows in the B2 row with
// an agreeing overlay: the overlay is supported, yet the unreliable generic ON is reported with
// LOW confidence.
TEST(MSFSResolveSwitch, NoConflictRows) {
  // Two reasons for UNKNOWN are kept apart. missing_current_sample means the packet held no value
  // for the signal; non_evaluable means a value was there but could not be decoded or was not
  // allowed to decide. One supported value is refused as well: with pmdg_seatbelt_sign, a generic
  // 0 decodes to OFF but is not accepted without an overlay value.
  const std::vector<ResolveRow> rows = {
      {.name = "no profile, generic value",
       .signal = "beacon_on",
       .config = nullptr,
       .packet = {{"GENERIC", true}},
       .state = S::ON,
       .source = "generic",
       .support = "supported",
       .reason = "single_source_supported"},
      {.name = "no profile, no value",
       .signal = "beacon_on",
       .config = nullptr,
       .packet = {{"OTHER", true}},
       .state = S::UNKNOWN,
       .source = "unknown",
       .support = "supported",
       .reason = "missing_current_sample",
       .note = "",
       .confidence = C::NONE},
      {.name = "no profile, undecodable value",
       .signal = "beacon_on",
       .config = nullptr,
       .packet = {{"GENERIC", "flashing"}},
       .state = S::UNKNOWN,
       .source = "unknown",
       .support = "supported",
       .reason = "non_evaluable",
       .note = "",
       .confidence = C::NONE},
      {.name = "B1 agrees with overlay",
       .signal = "beacon_on",
       .config = config_with(kOverlaySupported, {"L:BCN"}),
       .packet = {{"GENERIC", 1}, {"L:BCN", true}},
       .state = S::ON,
       .source = "generic",
       .support = "supported",
       .reason = "multi_source_agreement"},
      {.name = "B1 before B4",
       .signal = "beacon_on",
       .config = config_with(kOverlaySupported, {"L:BCN"}, nullptr, {{"notes", "PMDG beacon"}}),
       .packet = {{"GENERIC", 0}},
       .state = S::OFF,
       .source = "generic",
       .support = "supported",
       .reason = "single_source_supported",
       .note = "PMDG beacon"},
      {.name = "B2 positive unreliable generic light, overlay agreeing",
       .signal = "taxi_lights_on",
       .config = config_with({{"generic", "unreliable"}, {"overlay", "supported"}}, {"L:TAXI"}),
       .packet = {{"GENERIC", 1}, {"L:TAXI", 1}},
       .state = S::ON,
       .source = "generic",
       .support = "unreliable",
       .reason = "positive_unreliable_generic,single_source_supported",
       .note = "Using explicit positive unreliable generic source as low-confidence ON.",
       .confidence = C::LOW},
      {.name = "unreliable generic OFF is passed over by default",
       .signal = "taxi_lights_on",
       .config = config_with({{"generic", "unreliable"}}, Json::array()),
       .packet = {{"GENERIC", 0}},
       .state = S::UNKNOWN,
       .source = "unknown",
       .support = "unreliable",
       .reason = "non_evaluable",
       .note = "",
       .confidence = C::NONE},
      {.name = "B3 unreliable generic OFF by profile policy",
       .signal = "taxi_lights_on",
       .config = config_with({{"generic", "unreliable"}}, Json::array()),
       .packet = {{"GENERIC", 0}},
       .state = S::OFF,
       .source = "generic",
       .support = "unreliable",
       .reason = "single_source_supported",
       .note = "Using unreliable generic source by explicit profile policy.",
       .confidence = C::LOW,
       .safe_behavior = {{"prefer_unknown_for_unreliable", "off"}}},
      {.name = "unreliable seat-belt ON is not a standard light",
       .signal = "seatbelt_on",
       .config = config_with({{"generic", "unreliable"}}, Json::array()),
       .packet = {{"GENERIC", 1}},
       .state = S::UNKNOWN,
       .source = "unknown",
       .support = "unreliable",
       .reason = "non_evaluable",
       .note = "",
       .confidence = C::NONE},
      {.name = "B2 seat-belt admitted by the profile",
       .signal = "seatbelt_on",
       .config =
           config_with({{"generic", "unreliable"}}, Json::array(), nullptr, {{"allow_positive_unreliable", "yes"}}),
       .packet = {{"GENERIC", 1}},
       .state = S::ON,
       .source = "generic",
       .support = "unreliable",
       .reason = "positive_unreliable_generic,single_source_supported",
       .note = "Using explicit positive unreliable generic source as low-confidence ON.",
       .confidence = C::LOW},
      {.name = "B4 overlay when generic support is unknown",
       .signal = "beacon_on",
       .config = config_with({{"generic", "unknown"}, {"overlay", "supported"}}, {"BCN_SWITCH"}),
       .packet = {{"LBCN_SWITCH", 1}},
       .state = S::ON,
       .source = "overlay",
       .support = "supported",
       .reason = "single_source_supported"},
      {.name = "B4 agreement with a generic of unknown support",
       .signal = "no_smoking_on",
       .config = config_with({{"generic", "unknown"}, {"overlay", "supported"}}, {"L:NS"}),
       .packet = {{"GENERIC", 0}, {"L:NS", 0}},
       .state = S::OFF,
       .source = "overlay",
       .support = "supported",
       .reason = "multi_source_agreement"},
      {.name = "B5 positive unreliable overlay light",
       .signal = "beacon_on",
       .config = config_with({{"generic", "unknown"}, {"overlay", "unreliable"}}, {"L:BCN"}),
       .packet = {{"L:BCN", 1}},
       .state = S::ON,
       .source = "overlay",
       .support = "unreliable",
       .reason = "positive_unreliable_overlay,single_source_supported",
       .note = "Using explicit positive unreliable overlay source as low-confidence ON.",
       .confidence = C::LOW},
      {.name = "B6 unreliable overlay OFF by profile policy",
       .signal = "beacon_on",
       .config = config_with({{"generic", "unknown"}, {"overlay", "unreliable"}}, {"L:BCN"}),
       .packet = {{"L:BCN", 0}},
       .state = S::OFF,
       .source = "overlay",
       .support = "unreliable",
       .reason = "single_source_supported",
       .note = "Using unreliable overlay source by explicit profile policy.",
       .confidence = C::LOW,
       .safe_behavior = {{"prefer_unknown_for_unreliable", false}}},
      {.name = "B7 support from both levels",
       .signal = "beacon_on",
       .config = config_with({{"generic", "unknown"}, {"overlay", "unknown"}}, {"L:BCN"}),
       .packet = {{"L:BCN", 1}},
       .state = S::UNKNOWN,
       .source = "unknown",
       .support = "unknown",
       .reason = "non_evaluable",
       .note = "",
       .confidence = C::NONE},
      {.name = "PMDG seat-belt generic OFF without overlay is not believed",
       .signal = "seatbelt_on",
       .config = config_with(kOverlaySupported, {"L:SB"}, "pmdg_seatbelt_sign"),
       .packet = {{"GENERIC", 0}},
       .state = S::UNKNOWN,
       .source = "unknown",
       .support = "supported",
       .reason = "non_evaluable",
       .note = "",
       .confidence = C::NONE},
      {.name = "PMDG seat-belt auto is a low-confidence ON",
       .signal = "seatbelt_on",
       .config = config_with({{"generic", "unknown"}, {"overlay", "supported"}}, {"L:SB"}, "pmdg_seatbelt_sign"),
       .packet = {{"L:SB", "AUTO"}},
       .state = S::ON,
       .source = "overlay",
       .support = "supported",
       .reason = "single_source_supported,contextual_heuristic",
       .note = "",
       .confidence = C::LOW},
      {.name = "Fenix light: generic read as a plain switch",
       .signal = "strobe_on",
       .config = config_with({{"generic", "supported"}, {"overlay", "unknown"}}, {"L:S_OH_EXT_LT_STROBE"},
                             "fenix_strobe_selector"),
       .packet = {{"GENERIC", true}},
       .state = S::ON,
       .source = "generic",
       .support = "supported",
       .reason = "single_source_supported"},
  };
  for (const ResolveRow& row : rows) check_resolution(row);
}

// These rows have two known states that differ. A stale overlay OFF under certain decoders is
// checked first (A1), then lights with a supported generic (A2), a preferred overlay (A3), and
// support alone (A4, A5). What remains is UNKNOWN (A6). The light rule comes before the overlay
// preference, so beacon_on keeps its generic OFF even with prefer_overlay_on_conflict set.
TEST(MSFSResolveSwitch, ConflictRows) {
  // Which decoder reads the generic value decides whether there is a conflict. In the A2 strobe
  // row, true becomes position 1 and thus OFF, while the overlay's 2 is ON, so generic wins with
  // OFF despite its raw true. In the first A1 row the generic value is read as a plain switch
  // instead: true is ON, although fenix_landing_light_selector itself would call it OFF.
  const std::vector<ResolveRow> rows = {
      {.name = "A1 Fenix stale overlay OFF, generic support unknown",
       .signal = "landing_lights_on",
       .config =
           config_with({{"generic", "unknown"}, {"overlay", "supported"}}, {"L:LL"}, "fenix_landing_light_selector"),
       .packet = {{"GENERIC", true}, {"L:LL", 1}},
       .state = S::ON,
       .source = "generic",
       .support = "unreliable",
       .reason = "fenix_stale_overlay_off_conflict,single_source_supported",
       .note = "Explicit generic ON retained when Fenix overlay is stale OFF.",
       .confidence = C::LOW},
      {.name = "A1 Fenix stale overlay OFF, generic supported",
       .signal = "landing_lights_on",
       .config = config_with(kOverlaySupported, {"L:LL"}, "fenix_landing_light_pair"),
       .packet = {{"GENERIC", 1}, {"L:LL", 0}},
       .state = S::ON,
       .source = "generic",
       .support = "supported",
       .reason = "fenix_stale_overlay_off_conflict,single_source_supported",
       .note = "Explicit generic ON retained when Fenix overlay is stale OFF."},
      {.name = "A1 does not cover generic OFF against overlay ON",
       .signal = "landing_lights_on",
       .config = config_with(kOverlaySupported, {"L:LL"}, "fenix_landing_light_selector", {{"notes", "n"}}),
       .packet = {{"GENERIC", false}, {"L:LL", 2}},
       .state = S::OFF,
       .source = "generic",
       .support = "supported",
       .reason = "generic_preferred_light_conflict,single_source_supported",
       .note = "n"},
      {.name = "A2 light conflict, decoder applied to the generic value too",
       .signal = "strobe_on",
       .config = config_with(kOverlaySupported, {"L:STROBE"}, "pmdg737_strobe_position"),
       .packet = {{"GENERIC", true}, {"L:STROBE", 2}},
       .state = S::OFF,
       .source = "generic",
       .support = "supported",
       .reason = "generic_preferred_light_conflict,single_source_supported"},
      {.name = "A3 PMDG seat-belt overlay wins",
       .signal = "seatbelt_on",
       .config = config_with(kOverlaySupported, {"L:SB"}, "pmdg_seatbelt_sign"),
       .packet = {{"GENERIC", 1}, {"L:SB", 0}},
       .state = S::OFF,
       .source = "overlay",
       .support = "supported",
       .reason = "overlay_preferred_conflict,single_source_supported",
       .note = "Overlay state overrides conflicting generic seatbelt signal."},
      {.name = "A3 by prefer_overlay_on_conflict",
       .signal = "no_smoking_on",
       .config = config_with(kOverlaySupported, {"L:NS"}, nullptr, {{"prefer_overlay_on_conflict", "YES"}}),
       .packet = {{"GENERIC", 0}, {"L:NS", 1}},
       .state = S::ON,
       .source = "overlay",
       .support = "supported",
       .reason = "overlay_preferred_conflict,single_source_supported",
       .note = "Overlay state overrides conflicting generic seatbelt signal."},
      {.name = "A2 before A3 for a light",
       .signal = "beacon_on",
       .config = config_with(kOverlaySupported, {"L:B"}, nullptr, {{"prefer_overlay_on_conflict", true}}),
       .packet = {{"GENERIC", 0}, {"L:B", 1}},
       .state = S::OFF,
       .source = "generic",
       .support = "supported",
       .reason = "generic_preferred_light_conflict,single_source_supported"},
      {.name = "A4 supported overlay against unreliable generic",
       .signal = "no_smoking_on",
       .config =
           config_with({{"generic", "unreliable"}, {"overlay", "supported"}}, {"L:NS"}, nullptr, {{"notes", "n"}}),
       .packet = {{"GENERIC", 0}, {"L:NS", 1}},
       .state = S::ON,
       .source = "overlay",
       .support = "supported",
       .reason = "overlay_supported_conflict,single_source_supported",
       .note = "n"},
      {.name = "A5 supported generic against unreliable overlay",
       .signal = "no_smoking_on",
       .config = config_with({{"generic", "supported"}, {"overlay", "unreliable"}}, {"L:NS"}),
       .packet = {{"GENERIC", 0}, {"L:NS", 1}},
       .state = S::OFF,
       .source = "generic",
       .support = "supported",
       .reason = "generic_supported_conflict,single_source_supported"},
      {.name = "A6 both supported, not a light",
       .signal = "wing_lights_on",
       .config = config_with(kOverlaySupported, {"L:WING"}),
       .packet = {{"GENERIC", 1}, {"L:WING", 0}},
       .state = S::UNKNOWN,
       .source = "unknown",
       .support = "supported",
       .reason = "conflicting_sources,non_evaluable",
       .note = "",
       .confidence = C::NONE},
      {.name = "A6 both unreliable",
       .signal = "beacon_on",
       .config = config_with({{"generic", "unreliable"}, {"overlay", "unreliable"}}, {"L:B"}),
       .packet = {{"GENERIC", 1}, {"L:B", 0}},
       .state = S::UNKNOWN,
       .source = "unknown",
       .support = "unreliable",
       .reason = "conflicting_sources,non_evaluable",
       .note = "",
       .confidence = C::NONE},
      {.name = "A5 known generic of unknown support cannot win",
       .signal = "no_smoking_on",
       .config = config_with({{"generic", "unknown"}, {"overlay", "unreliable"}}, {"L:NS"}),
       .packet = {{"GENERIC", 1}, {"L:NS", 0}},
       .state = S::UNKNOWN,
       .source = "unknown",
       .support = "unreliable",
       .reason = "conflicting_sources,non_evaluable",
       .note = "",
       .confidence = C::NONE},
  };
  for (const ResolveRow& row : rows) check_resolution(row);
}

// Generic aliases are tried in the caller's order and then in the profile's, and an excluded name
// is removed from both lists and from the overlay aliases. The packet gives neighbouring aliases
// different values, so the resulting state shows which alias was used.
TEST(MSFSResolveSwitch, ProfileGenericAliasesFollowTheCallersAndExclusionsApplyToBoth) {
  const Json profile = msfs_profile({{"spoilers_deployed",
                                      {{"aliases",
                                        {{"generic", Json::array({"SPOILERS ARMED", "SPOILER AVAILABLE"})},
                                         {"overlay", Json::array({"L:SPOILER", "SPOILER_LEVER"})}}},
                                       {"support", kOverlaySupported}}}});
  const MsfsR resolver(profile);
  // The first overlay alias reads garbage (UNKNOWN), so the generic side decides unless it
  // is excluded away.
  const Json raw = {{"SPOILERS HANDLE POSITION", 1},
                    {"SPOILERS ARMED", 0},
                    {"SPOILER AVAILABLE", 1},
                    {"L:SPOILER", "garbage"},
                    {"L:SPOILER_LEVER", 1}};
  // The second name is not in the packet, so the search passes over it to the profile's aliases
  // once the first one is excluded.
  const std::string_view generic[] = {"SPOILERS HANDLE POSITION", "Spoiler Deployed"};
  struct Row {
    const char* name;
    std::vector<std::string_view> excluded;
    S state;
    const char* source;
    const char* reason;
  };
  // The rows remove one source after another. Without the handle position, SPOILERS ARMED gives 0
  // and OFF; without that, SPOILER AVAILABLE gives 1 and ON. With all generic names gone and
  // L:SPOILER excluded, SPOILER_LEVER finds the key L:SPOILER_LEVER and the overlay decides.
  // Excluding "L:SPOILER_LEVER" does not stop this, because exclusions are compared with the alias
  // as configured and not with its expanded forms.
  const std::vector<Row> rows = {
      {"caller alias first", {}, S::ON, "generic", "single_source_supported"},
      {"empty names exclude nothing", {"", "   "}, S::ON, "generic", "single_source_supported"},
      {"excluded ignoring case and blanks",
       {"  spoilers handle POSITION "},
       S::OFF,
       "generic",
       "single_source_supported"},
      {"profile generic aliases excluded too",
       {"spoilers handle position", "Spoilers Armed"},
       S::ON,
       "generic",
       "single_source_supported"},
      {"overlay alias excluded",
       {"spoilers handle position", "spoilers armed", "spoiler available", "l:spoiler"},
       S::ON,
       "overlay",
       "single_source_supported"},
      {"names, not lookup keys",
       {"spoilers handle position", "spoilers armed", "spoiler available", "L:SPOILER", "L:SPOILER_LEVER"},
       S::ON,
       "overlay",
       "single_source_supported"},
      {"everything excluded",
       {"spoilers handle position", "spoilers armed", "spoiler available", "L:SPOILER", "spoiler_lever"},
       S::UNKNOWN,
       "unknown",
       "missing_current_sample"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const SwitchResolution r =
        resolver.resolve_switch(packet_index(raw), "spoilers_deployed", generic, nullptr, row.excluded);
    EXPECT_EQ(r.state, row.state);
    EXPECT_EQ(r.source, row.source);
    EXPECT_EQ(r.reason, row.reason);
  }
}

// An unreliable source can earn HIGH confidence through its history. The OFF at 0 s is accepted
// with LOW confidence because the profile turns the cautious setting off, and the ON at 1 s then
// becomes HIGH. The same ON without the earlier sample is only LOW, as the last part shows.
TEST(MSFSResolveSwitch, HistorySpansPacketsThroughTheSharedTracker) {
  auto tracker = std::make_shared<SwitchHealthTracker>();
  const Json profile =
      msfs_profile({{"beacon_on", config_with({{"generic", "unreliable"}, {"overlay", "unknown"}}, Json::array())}},
                   {{"prefer_unknown_for_unreliable", false}});
  const MsfsR first_packet_resolver(profile, tracker);
  EXPECT_EQ(first_packet_resolver.profile_key(), "pmdg_737");
  const Json off = {{"LIGHT BEACON", 0}};
  const Json on = {{"LIGHT BEACON", 1}};
  const SwitchContext t0{.ts = 0.0};
  const SwitchContext t1{.ts = 1.0};
  EXPECT_EQ(first_packet_resolver.resolve_switch(packet_index(off), "beacon_on", {"LIGHT BEACON"}, &t0).confidence,
            C::LOW);
  // A second resolver takes the next packet to prove that the history is in the tracker and not in
  // the resolver. Both use the same profile key and signal name, which is how the tracker finds
  // the earlier sample.
  const MsfsR next_packet_resolver(profile, tracker);
  EXPECT_EQ(next_packet_resolver.resolve_switch(packet_index(on), "beacon_on", {"LIGHT BEACON"}, &t1).confidence,
            C::HIGH);
  ASSERT_NE(tracker->tracked_signal("pmdg_737", "beacon_on"), nullptr);

  // A fresh tracker on the same prepared profile starts over.
  const MsfsR reset = next_packet_resolver.with_health_tracker(std::make_shared<SwitchHealthTracker>());
  EXPECT_EQ(reset.resolve_switch(packet_index(on), "beacon_on", {"LIGHT BEACON"}, &t1).confidence, C::LOW);
  EXPECT_NE(reset.health_tracker(), tracker);
}

// None of these inputs may throw. The beacon_on entry is a text, so it counts as an empty
// configuration; generic support then defaults to supported, which is why the later readable
// values still give ON.
TEST(MSFSResolveSwitch, BadInputGivesClearResults) {
  const MsfsR resolver(msfs_profile({{"beacon_on", "not a mapping"}}));
  const Json not_a_packet = Json::array({1, 2, 3});
  // A packet that is not a mapping, a context that is not one, an alias list of blanks.
  const std::optional<SwitchContext> context = SwitchContext::from_json("ts=5");
  ASSERT_FALSE(context.has_value());
  SwitchResolution r = resolver.resolve_switch(packet_index(not_a_packet), "beacon_on", {"", "  "}, nullptr);
  EXPECT_EQ(r.state, S::UNKNOWN);
  EXPECT_EQ(r.reason, "missing_current_sample");
  // A NaN or huge value is present but unreadable.
  const Json nan_packet = {{"LIGHT BEACON", kNaN}};
  r = resolver.resolve_switch(packet_index(nan_packet), "beacon_on", {"LIGHT BEACON"});
  EXPECT_EQ(r.state, S::UNKNOWN);
  EXPECT_EQ(r.reason, "non_evaluable");
  // 1e308 is below the largest double, about 1.8e308, so it is a finite number above zero and
  // reads as ON. Infinity would be UNKNOWN.
  const Json huge_packet = {{"LIGHT BEACON", 1e308}};
  EXPECT_EQ(resolver.resolve_switch(packet_index(huge_packet), "beacon_on", {"LIGHT BEACON"}).state, S::ON);
  // Text numbers with underscores are number text here.
  const Json text_packet = {{"LIGHT BEACON", " 1_0 "}};
  EXPECT_EQ(resolver.resolve_switch(packet_index(text_packet), "beacon_on", {"LIGHT BEACON"}).state, S::ON);
}

// A caller that resolves the same signal packet after packet prepares its candidates once:
// every result must be the one resolve_switch gives for the same arguments, across case
// twins, blanks, exclusions, repeated keys in both lists and a history in the tracker.
TEST(MSFSResolveSwitch, PreparedCandidatesGiveWhatResolveSwitchGives) {
  // The beacon_on entry passes its aliases through the extra argument, which replaces the
  // overlay-only list, so generic and overlay names both hold repeats of other names. The
  // landing-light entry has a decoder that uses all values, so a candidate that is lost or doubled
  // in preparation could change its result.
  const Json profile = msfs_profile(
      {{"beacon_on", config_with(kOverlaySupported, {"L:Beacon_Switch", "l:beacon_switch", "BEACON_LVAR", " "},
                                 nullptr, {{"aliases", {{"generic", {"light beacon", "BEACON ALT"}},
                                                        {"overlay", {"L:Beacon_Switch", "l:beacon_switch",
                                                                     "BEACON_LVAR", " "}}}}})},
       {"landing_lights_on",
        config_with(kOverlaySupported, {"LANDING_L", "landing_l", "LANDING_R"}, "pmdg737_landing_lights")},
       {"spoilers_deployed", {{"aliases", {{"generic", {"SPOILERS ARMED"}}, {"overlay", {"L:SPOILER"}}}},
                              {"support", kOverlaySupported}}}});
  // The packets vary what a prepared lookup might get wrong: exact keys, keys in another case,
  // null and garbage values, NaN, and an empty packet in which nothing is found. Their order is
  // part of the test, because earlier samples can affect the confidence of later ones.
  const std::vector<Json> packets = {
      {{"LIGHT BEACON", 1}, {"L:Beacon_Switch", 1}, {"LANDING_L", 1}, {"LANDING_R", 0}},
      {{"light beacon", 0}, {"lvar:beacon_switch", 1}, {"BEACON_LVAR", 0}, {"landing_l", 1}},
      {{"BEACON ALT", nullptr}, {"Beacon_Lvar", "garbage"}, {"SPOILERS HANDLE POSITION", 1}, {"SPOILERS ARMED", 1}},
      {{"SPOILERS HANDLE POSITION", 1}, {"L:SPOILER", 0}, {"LANDING_L", kNaN}},
      // Case twins held apart: a key that lowers like one tried before is not tried again.
      {{"L:Beacon_Switch", 0}, {"l:beacon_switch", 1}, {"LANDING_L", 0}, {"landing_l", 2}, {"light beacon", 1}},
      Json::object(),
  };
  struct Call {
    const char* signal;
    std::vector<std::string_view> aliases;
    std::vector<std::string_view> excluded;
  };
  // The calls cover blank and repeated aliases, exclusions that empty a list, an alias equal to
  // the signal's own name, and taxi_lights_on, which has no entry in the profile.
  const std::vector<Call> calls = {
      {"beacon_on", {"LIGHT BEACON", "  light beacon ", "", "Beacon Alt"}, {}},
      {"beacon_on", {"NO SUCH KEY"}, {"light beacon", "l:beacon_switch"}},
      {"landing_lights_on", {"LIGHT LANDING", "landing_lights_on"}, {}},
      {"spoilers_deployed", {"spoilers_deployed", "SPOILERS HANDLE POSITION"}, {"spoilers handle position"}},
      {"taxi_lights_on", {"LIGHT TAXI", "light taxi"}, {}},
  };
  // The two resolvers need separate trackers. With a shared one, the sample recorded by the direct
  // call would already be history for the prepared call on the same packet, and the results could
  // differ for that reason alone.
  const MsfsR direct(profile, std::make_shared<SwitchHealthTracker>());
  const MsfsR prepared_from(profile, std::make_shared<SwitchHealthTracker>());
  std::vector<MSFSPreparedSwitch> prepared;
  // Preparation happens once, before any packet is indexed, so it can depend only on the profile,
  // the aliases and the exclusions. Prepared entries keep the order of the calls, because index c
  // below must pair each one with the signal it was made for.
  for (const Call& call : calls) prepared.push_back(prepared_from.prepare_switch(call.signal, call.aliases, call.excluded));
  for (std::size_t p = 0; p < packets.size(); ++p) {
    // Time moves on by 40 s per packet, from 0 to 200 s, and the aircraft is on the ground for
    // even packets only, so the comparison covers changing contexts. Both resolvers get the same
    // context and index.
    const SwitchContext context{.ts = static_cast<double>(p) * 40.0, .on_ground = p % 2 == 0, .speed_kts = 0.0};
    const CaselessIndex index = packet_index(packets[p]);
    for (std::size_t c = 0; c < calls.size(); ++c) {
      SCOPED_TRACE(std::to_string(p) + " " + calls[c].signal + " " + std::to_string(c));
      const SwitchResolution expected =
          direct.resolve_switch(index, calls[c].signal, calls[c].aliases, &context, calls[c].excluded);
      const SwitchResolution r = prepared_from.resolve_prepared_switch(index, calls[c].signal, prepared[c], &context);
      // The whole result is compared, not just the state. The message writes out both sides
      // because a bare comparison would not show which field differs.
      EXPECT_TRUE(r == expected) << to_string(r.state) << " " << r.source << " " << r.reason << " "
                                 << to_string(r.confidence) << " / " << to_string(expected.state) << " "
                                 << expected.source << " " << expected.reason << " " << to_string(expected.confidence);
    }
  }
}

// The agreement reason proves that both lookups worked. LIGHT BEACON matches its lower-case key
// directly, and L:Beacon_Switch reaches "lvar:beacon_switch" through its LVAR: form. If one of
// them had been missed, the state would still be OFF but the reason would be
// single_source_supported.
TEST(MSFSResolveSwitch, KeysInAnotherCaseAreFound) {
  const MsfsR resolver(msfs_profile({{"beacon_on", config_with(kOverlaySupported, {"L:Beacon_Switch"})}}));
  const Json raw = {{"light beacon", 0}, {"lvar:beacon_switch", 0}};
  const SwitchResolution r = resolver.resolve_switch(packet_index(raw), "beacon_on", {"LIGHT BEACON"});
  EXPECT_EQ(r.state, S::OFF);
  EXPECT_EQ(r.reason, "multi_source_agreement");
}

}  // namespace
}  // namespace flyvane_v2::adapters
