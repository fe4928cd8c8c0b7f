/*
 * Tests how one simulator packet becomes graded switch readings for particular add-on aircraft.
 * Identity texts lead to a family hint, the hint and the profile name lead to family flags, and
 * the flags decide which transponder sources and runtime overrides may act. Each resolver or
 * override receives the packet's reader and writes to a sample and a diagnostics map; the graded
 * ones also write to a health tracker keyed by profile and signal. Most tests walk a table of rows
 * with new objects for each row, because tracker history left from an earlier packet can change
 * the reason text of a later one.
 */
#include "flyvane_v2/core/adapters/msfs_addons/family.hpp"
#include "flyvane_v2/core/adapters/msfs_addons/fenix.hpp"
#include "flyvane_v2/core/adapters/msfs_addons/fslabs.hpp"
#include "flyvane_v2/core/adapters/msfs_addons/inibuilds.hpp"
#include "flyvane_v2/core/adapters/msfs_addons/pmdg.hpp"
#include "flyvane_v2/core/adapters/msfs_addons/pmdg777_transport.hpp"
#include "flyvane_v2/core/adapters/msfs_addons/transponder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/adapters/msfs.hpp"
#include "flyvane_v2/core/adapters/msfs_detail.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

#include "support/numbers.hpp"

namespace flyvane_v2::adapters {
namespace {

using C = SwitchConfidence;
using S = SwitchState;

using ::flyvane_v2::test::kNaN;
using ::flyvane_v2::test::kInf;

// One packet with its caseless index and reader, as the adapter builds them per packet.
struct Packet {
  // Takes the packet by value, so a caller can pass a const table row and keep it unchanged while
  // this object owns its own copy. The index is then built from the owned member, not from the
  // parameter, which has been moved from by that time.
  explicit Packet(Json packet) : raw(std::move(packet)), index(packet_index(raw)), get(index) {}
  // Index and reader were built for this object's own packet, so copying is switched off rather
  // than carrying them to another object. Declaring the copy operations also suppresses the
  // implicit moves, which is why the tests build each Packet in place and hand on only its reader.
  Packet(const Packet&) = delete;
  Packet& operator=(const Packet&) = delete;

  // The declaration order matters: C++ initialises members in this order whatever the
  // constructor's list says. The index is built from raw and the reader from the index, so moving
  // a member up would build it from something not yet constructed.
  Json raw;
  CaselessIndex index;
  PacketLookup get;
};

// Shorthand for packets written as raw string literals, which need no escaped quotes. A malformed
// literal throws and fails the test. JSON text has no NaN or infinity, so rows that need those add
// the value afterwards.
Json obj(const char* text) { return Json::parse(text); }

// A sample, a diagnostics map and a tracker for one or more packets of one aircraft.
class AddonPass : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so what these members gather is shared
  // by the packets of one test and not between tests. Table tests in this fixture often declare
  // their own sample, diagnostics and tracker inside the loop and then take only the context from
  // here.
  core::TelemetrySample sample{"msfs", 100.0};
  MSFSSwitchDiagnostics diagnostics;
  // Remembers signals under a pair of profile key and signal name. Tests look a pair up to see
  // which key a reading was filed under; a null result means nothing was filed there.
  SwitchHealthTracker tracker;
  SwitchContext context{.ts = 100.0};

  // Hands back a reference into the diagnostics map, so it reads whatever the latest call left
  // there. Calls that come after another resolution see the replaced entry, not the earlier one.
  const SwitchResolution& entry(std::string_view signal) const { return diagnostics.at(signal); }
};

// =====================================================================================
// Family hint and flags

TEST(IdentityHint, NormalisesPacketValues) {
  // Each row gives one raw JSON value and the text that identity matching should see. Non-text
  // kinds are included because a packet field may hold a value of any JSON kind.
  struct Row {
    const char* name;
    Json value;
    std::string expected;
  };
  // Blanks and tabs shrink to one blank and the ends are trimmed, but a newline inside stays. A
  // trailing .0.TEXT goes in any case, then an ATCCOM prefix goes up to the first blank:
  // "ATCCOM.AC_MODEL A320.0.TEXT" becomes "a320", while "ATCCOM.AC_MODEL_B738.0.TEXT" has no blank
  // and loses only its suffix. The suffix cut works on the upper-case form, where "ß" turns into
  // "SS", hence "strasse" there and "straße" without a suffix. False, zero, empty containers, NaN
  // and infinity give an empty text, which callers treat as no identity.
  const std::vector<Row> rows = {
      {"blanks and tab collapse", "  PMDG\t 737-800  NGXu ", "pmdg 737-800 ngxu"},
      {"other white space inside stays", "A\nB", "a\nb"},
      {"atc id prefix and text suffix", "ATCCOM.AC_MODEL A320.0.TEXT", "a320"},
      {"suffix in any case", "atccom.ac_model_b738 Boeing 737.0.text", "boeing 737"},
      {"no blank keeps the prefix", "ATCCOM.AC_MODEL_B738.0.TEXT", "atccom.ac_model_b738"},
      {"bare suffix stays whole", ".0.TEXT", ".0.text"},
      {"prefix with nothing behind it", "ATCCOM. ", "atccom."},
      {"non-ascii lower case", "Straße", "straße"},
      {"non-ascii cut from the upper-case form", "Straße.0.TEXT", "strasse"},
      {"true", true, "true"},
      {"false", false, ""},
      {"zero", 0, ""},
      {"float zero", 0.0, ""},
      {"integer", 738, "738"},
      {"float", 1.5, "1.5"},
      {"NaN", kNaN, ""},
      {"infinity", kInf, ""},
      {"empty list", Json::array(), ""},
      {"list", Json::array({"A320"}), "['a320']"},
      {"empty object", Json::object(), ""},
      {"null", nullptr, ""},
      {"blank text", " \t ", ""},
  };
  // The trace adds the row name to any failure inside this pass, since the expectation alone would
  // show only two texts.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(normalize_identity_hint(&row.value), row.expected);
  }
  // A null pointer stands for a key the packet does not have, and gives the same empty text as a
  // JSON null does in the table.
  EXPECT_EQ(normalize_identity_hint(nullptr), "");
}

TEST(FamilyHint, DetectsFamiliesFromIdentityTexts) {
  // Each row holds a whole packet, because a family can depend on several identity fields together
  // and on the order in which they are tried.
  struct Row {
    const char* name;
    Json packet;
    std::string_view expected;
  };
  // An empty, null, zero or empty-list title is passed over and the next alias is read, so title
  // "" with aircraft_title "Fenix A320" gives "fenix". A type name alone is not enough: "Boeing
  // 737-800" stays "unknown" until a field such as icao "B738" confirms it or a maker is named.
  // Order settles packets that match twice, so title "PMDG 777" with model "737" gives "pmdg737".
  // One mention of a350-1000 in any listed field, here package, cancels an otherwise complete
  // a350-900 match.
  const std::vector<Row> rows = {
      {"empty packet", Json::object(), "unknown"},
      {"no identity key", obj(R"({"GEAR HANDLE POSITION": 1})"), "unknown"},
      {"upper-case alias found caselessly", obj(R"({"TITLE": "FlyByWire A32NX"})"), "fbw_a32nx"},
      {"mixed-case key", obj(R"({"Title": "FlyByWire A320neo"})"), "fbw_a32nx"},
      {"fbw maker in publisher", obj(R"({"title": "A320neo", "publisher": "FlyByWire Simulations"})"), "fbw_a32nx"},
      {"empty title skips to the next alias", obj(R"({"title": "", "aircraft_title": "Fenix A320", "icao": "A320"})"),
       "fenix"},
      {"null title does not hide TITLE", obj(R"({"title": null, "TITLE": "PMDG 737-800"})"), "pmdg737"},
      {"zero and empty list skip", obj(R"({"title": 0, "aircraft_title": [], "aircraft_name": "PMDG 777"})"),
       "pmdg777"},
      {"maker and 737", obj(R"({"title": "  PMDG\t737  "})"), "pmdg737"},
      {"737 title confirmed by designator", obj(R"({"title": "Boeing 737-800", "icao": "B738"})"), "pmdg737"},
      {"737 title alone", obj(R"({"title": "Boeing 737-800", "model": "", "icao": "", "type": ""})"), "unknown"},
      {"maker and 777", obj(R"({"title": "PMDG 777-300ER"})"), "pmdg777"},
      {"777 title with designator", obj(R"({"title": "Boeing 777-300ER", "atc_type": "B77W"})"), "pmdg777"},
      {"737 before 777", obj(R"({"title": "PMDG 777", "model": "737"})"), "pmdg737"},
      {"a350-900 named twice", obj(R"({"title": "Airbus A350-900", "icao": "A359"})"), "inibuilds_a359"},
      {"a350-1000 anywhere rules it out",
       obj(R"({"title": "Airbus A350-900", "icao": "A359", "package": "a350-1000-livery"})"), "unknown"},
      {"model first across fields", obj(R"({"model": "Airbus A350", "title": "900 series", "icao": "a359"})"),
       "inibuilds_a359"},
      {"fslabs title", obj(R"({"title": "FSLabs A321"})"), "fslabs_a321"},
      {"fslabs a320", obj(R"({"title": "FSLabs A320"})"), "unknown"},
      {"fslabs via designator", obj(R"({"model": "Flight Sim Labs", "icao": "A21N"})"), "fslabs_a321"},
      {"fenix before fslabs", obj(R"({"title": "Fenix A321", "icao": "a21n"})"), "fenix"},
      {"fenix needs an airbus token", obj(R"({"title": "Fenix Cessna"})"), "unknown"},
      {"neo inside a word needs fbw identity too", obj(R"({"title": "Neon Airbus"})"), "unknown"},
      {"wrong kinds", obj(R"({"title": {"x": 1}, "model": [1, 2], "icao": true})"), "unknown"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The row is copied into a Packet, so detection reads through the same caseless index that the
    // adapter uses; that is what lets "TITLE" and "Title" match.
    const Packet packet(row.packet);
    EXPECT_EQ(detect_runtime_aircraft_family_hint(packet.get), row.expected);
  }
  // A NaN title reads as empty and the next alias decides.
  Json packet = obj(R"({"aircraft_title": "PMDG 737"})");
  // Set after parsing because JSON text cannot express NaN. The key title is now present with an
  // unreadable value, and detection has to go on to aircraft_title instead of stopping at it.
  packet["title"] = kNaN;
  // The temporary Packet lives until the end of the full expression, which covers both the
  // detection call and the comparison. Keeping only its reader in a variable would leave that
  // reader without the object it was built in.
  EXPECT_EQ(detect_runtime_aircraft_family_hint(Packet(packet).get), "pmdg737");
  // A packet that is not an object counts as empty.
  EXPECT_EQ(detect_runtime_aircraft_family_hint(Packet(Json("PMDG 737")).get), "unknown");
}

// One memo over a stream gives every packet the hint of its own values: repeats, a value
// that changes, an identity that moves to a later alias or back to an earlier one, a field
// that comes and goes, a number (never remembered) and a packet that is no object.
TEST(FamilyHint, MemoFollowsEveryChangeOfAStream) {
  // No name field here: the rows form one stream, and what a row checks is the step from the row
  // before it. Reordering or removing rows changes what is tested, even if each expected hint
  // stays right.
  struct Row {
    Json packet;
    std::string_view expected;
  };
  // Some steps differ in a single detail. Dropping icao from the "Boeing 737-800" packet has to
  // turn "pmdg737" into "unknown", so a remembered designator must not linger. In the two rows
  // with publisher "PMDG" only the number in model changes, 777 to 737, and the hint has to follow
  // it.
  const std::vector<Row> rows = {
      {obj(R"({"title": "PMDG 737-800"})"), "pmdg737"},
      {obj(R"({"title": "PMDG 737-800"})"), "pmdg737"},
      {obj(R"({"title": "PMDG 777-300ER"})"), "pmdg777"},
      {obj(R"({"aircraft_title": "PMDG 737-800"})"), "pmdg737"},
      {obj(R"({"title": "  ", "aircraft_title": "PMDG 777"})"), "pmdg777"},
      {obj(R"({"title": "  ", "aircraft_title": "PMDG 777"})"), "pmdg777"},
      {obj(R"({"title": "Fenix A320", "aircraft_title": "PMDG 777"})"), "fenix"},
      {obj(R"({"title": "Boeing 737-800", "icao": "B738"})"), "pmdg737"},
      {obj(R"({"title": "Boeing 737-800", "icao": "B738"})"), "pmdg737"},
      {obj(R"({"title": "Boeing 737-800"})"), "unknown"},
      {obj(R"({"title": "Boeing 777", "model": 777, "publisher": "PMDG"})"), "pmdg777"},
      {obj(R"({"title": "Boeing 777", "model": 737, "publisher": "PMDG"})"), "pmdg737"},
      {Json("PMDG 737"), "unknown"},
      {obj(R"({"TITLE": "Boeing 737-800", "ICAO": "B738"})"), "pmdg737"},
      {obj(R"({"TITLE": "Boeing 737-800", "ICAO": "B738"})"), "pmdg737"},
  };
  // Declared outside the loop on purpose. A memo made anew for each row would have nothing to
  // remember, and the test would then repeat plain detection.
  RuntimeFamilyHintMemo memo;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    // Each Packet ends with its pass of the loop while the memo lives on, so the memo also has to
    // cope with packets it has seen being destroyed.
    const Packet packet(rows[i].packet);
    // The memo answers first and plain detection second, on the same reader. Checking both against
    // the same expected value separates a stale memo from a row whose expectation is wrong: in the
    // first case only this line fails, in the second both do.
    EXPECT_EQ(memo.hint(packet.get), rows[i].expected);
    EXPECT_EQ(detect_runtime_aircraft_family_hint(packet.get), rows[i].expected);
  }
}

TEST(FamilyFlags, FollowProfileNameAndHintOnlyForDefault) {
  // Profile and hint are separate inputs, so a row can make them disagree and show which of the
  // two decides.
  struct Row {
    std::string_view profile;
    std::string_view hint;
    MSFSFamilyFlags expected;
  };
  // The hint counts only when the profile is "default". With profile "fenix" and hint "pmdg737"
  // the fenix flag alone is set, and "a320_generic" with hint "pmdg777" sets none. The name
  // "fbw_a32nx" has no flag, whether it comes as the profile or as the hint.
  const std::vector<Row> rows = {
      {"default", "pmdg737", {.pmdg737_family_active = true}},
      {"default", "pmdg777", {.pmdg777_family_active = true}},
      {"default", "fenix", {.fenix_profile_active = true}},
      {"default", "inibuilds_a359", {.inibuilds_a359_profile_active = true}},
      {"default", "fslabs_a321", {.fslabs_a321_profile_active = true}},
      {"default", "fbw_a32nx", {}},
      {"default", "unknown", {}},
      {"pmdg737", "unknown", {.pmdg737_family_active = true}},
      {"fenix", "pmdg737", {.fenix_profile_active = true}},
      {"fbw_a32nx", "fenix", {}},
      {"a320_generic", "pmdg777", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.profile) + "/" + std::string(row.hint));
    // The flags are compared one at a time, so a failure says which one is wrong. A flag added to
    // the struct later needs its own line here, or no row will check it.
    const MSFSFamilyFlags f = family_flags(row.profile, row.hint);
    EXPECT_EQ(f.pmdg737_family_active, row.expected.pmdg737_family_active);
    EXPECT_EQ(f.pmdg777_family_active, row.expected.pmdg777_family_active);
    EXPECT_EQ(f.fenix_profile_active, row.expected.fenix_profile_active);
    EXPECT_EQ(f.inibuilds_a359_profile_active, row.expected.inibuilds_a359_profile_active);
    EXPECT_EQ(f.fslabs_a321_profile_active, row.expected.fslabs_a321_profile_active);
  }
}

// =====================================================================================
// Transponder

TEST(TransponderDecoders, ReadWholeNumbersAndRejectUnreadableValues) {
  using Decoder = std::optional<std::string_view> (*)(const Json*);
  // Holding the decoder as a function pointer lets one table drive several decoders that share a
  // signature. Decoders that need a profile, or that build their text from the value, are called
  // separately after the loop.
  struct Row {
    const char* name;
    Decoder decode;
    Json value;
    std::optional<std::string_view> expected;
  };
  // Numbers are cut towards zero before the lookup: 30.4 becomes 30 and reads "TA/RA", -0.4
  // becomes 0 and reads "STANDBY", but 29.9 becomes 29, which is no listed position, and gives
  // nothing. Numeric text is read like a number, blanks around it included, and true counts as 1.
  // NaN, infinity and 1e300 have no usable integer and must give an empty result. A mode name such
  // as "TA/RA" is rejected too, because these decoders expect a position.
  const std::vector<Row> rows = {
      {"8001 30", decode_pmdg737_runtime_xpdr_switch_8001, 30, "TA/RA"},
      {"8001 20", decode_pmdg737_runtime_xpdr_switch_8001, 20, "TA ONLY"},
      {"8001 10", decode_pmdg737_runtime_xpdr_switch_8001, 10, "XPNDR"},
      {"8001 -0.4 truncates to 0", decode_pmdg737_runtime_xpdr_switch_8001, -0.4, "STANDBY"},
      {"8001 15", decode_pmdg737_runtime_xpdr_switch_8001, 15, std::nullopt},
      {"8001 29.9 truncates", decode_pmdg737_runtime_xpdr_switch_8001, 29.9, std::nullopt},
      {"8001 30.4 truncates", decode_pmdg737_runtime_xpdr_switch_8001, 30.4, "TA/RA"},
      {"8001 text 30.0", decode_pmdg737_runtime_xpdr_switch_8001, "30.0", "TA/RA"},
      {"8001 mode text", decode_pmdg737_runtime_xpdr_switch_8001, "TA/RA", std::nullopt},
      {"8001 list", decode_pmdg737_runtime_xpdr_switch_8001, Json::array({30}), std::nullopt},
      {"8001 null", decode_pmdg737_runtime_xpdr_switch_8001, nullptr, std::nullopt},
      {"749 10", decode_pmdg777_runtime_xpdr_switch_749, 10, "OFF"},
      {"749 40", decode_pmdg777_runtime_xpdr_switch_749, 40, "TA/RA"},
      {"749 NaN", decode_pmdg777_runtime_xpdr_switch_749, kNaN, std::nullopt},
      {"749 infinity", decode_pmdg777_runtime_xpdr_switch_749, kInf, std::nullopt},
      {"749 Infinity text", decode_pmdg777_runtime_xpdr_switch_749, "Infinity", std::nullopt},
      {"749 huge", decode_pmdg777_runtime_xpdr_switch_749, 1e300, std::nullopt},
      {"fenix runtime true reads 1", decode_fenix_runtime_xpdr_mode, true, "TA ONLY"},
      {"fenix runtime padded text", decode_fenix_runtime_xpdr_mode, " 2 ", "TA/RA"},
      {"fenix runtime 7", decode_fenix_runtime_xpdr_mode, 7, std::nullopt},
      {"fenix mode 0", decode_fenix_xpdr_mode, 0, "STANDBY"},
      {"fenix operation 1", decode_fenix_xpdr_operation, 1, "AUTO"},
      {"fenix operation 2", decode_fenix_xpdr_operation, 2, "ON"},
      {"fenix operation 3", decode_fenix_xpdr_operation, 3, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.decode(&row.value), row.expected);
  }
  // A null pointer means the variable is absent; the decoder has to return empty without reading
  // through it. The null row in the table is a different case, a present JSON null.
  EXPECT_EQ(decode_pmdg737_runtime_xpdr_switch_8001(nullptr), std::nullopt);

  // Named constants are needed because the decoders take a pointer to the value, and the address
  // of a literal cannot be taken.
  const Json two = 2;
  const Json four = 4;
  // The same selector number can mean something in one family and nothing in another: 2 is
  // undecided for "pmdg737" but "XPNDR" for "pmdg777". A profile outside the two families, such as
  // "default", decodes nothing even for 4.
  EXPECT_EQ(decode_pmdg_xpdr_mode(&two, "pmdg737"), std::nullopt);
  EXPECT_EQ(decode_pmdg_xpdr_mode(&two, "pmdg777"), "XPNDR");
  EXPECT_EQ(decode_pmdg_xpdr_mode(&four, "pmdg737"), "TA/RA");
  EXPECT_EQ(decode_pmdg_xpdr_mode(&four, "default"), std::nullopt);

  const Json zero = 0, one = 1, five = 5, minus_one = -1, nan = kNaN;
  // This switch reads the other way round from what its numbers suggest: 0 is "ON" and 1 is "OFF".
  // Other whole numbers are kept as RAW_ plus the number, so 5 gives "RAW_5" and -1 gives
  // "RAW_-1", which leaves the value visible in a note. Only a value with no whole number, such as
  // NaN, gives nothing.
  EXPECT_EQ(decode_fenix_xpdr_alt_reporting(&zero), "ON");
  EXPECT_EQ(decode_fenix_xpdr_alt_reporting(&one), "OFF");
  EXPECT_EQ(decode_fenix_xpdr_alt_reporting(&five), "RAW_5");
  EXPECT_EQ(decode_fenix_xpdr_alt_reporting(&minus_one), "RAW_-1");
  EXPECT_EQ(decode_fenix_xpdr_alt_reporting(&nan), std::nullopt);
}

TEST(TransponderState, ParsesGenericModeTexts) {
  // An expected empty optional means the text is not a known mode, which differs from a known mode
  // that grades OFF.
  struct Row {
    std::string_view text;
    std::optional<TransponderState> expected;
  };
  // Only a text that carries TA/RA grades ON; its separator may be a slash or an underscore, and
  // other words may stand around it, as in "Mode C TA/RA". The remaining known modes grade OFF and
  // come back trimmed and in a fixed spelling, so "  ta " becomes "TA". The text "TA ONLY", which
  // the switch decoders can yield, is not a generic mode word, and a squawk such as "1200" is not
  // a mode either.
  const std::vector<Row> rows = {
      {"TA/RA", TransponderState{S::ON, "TA/RA"}},
      {"tcas-ta/ra", TransponderState{S::ON, "TA/RA"}},
      {"TA_RA", TransponderState{S::ON, "TA/RA"}},
      {"Mode C TA/RA", TransponderState{S::ON, "TA/RA"}},
      {"  ta ", TransponderState{S::OFF, "TA"}},
      {"Mode-C", TransponderState{S::OFF, "MODE-C"}},
      {" stby ", TransponderState{S::OFF, "STBY"}},
      {"Alt", TransponderState{S::OFF, "ALT"}},
      {"TA ONLY", std::nullopt},
      {"xpndr", std::nullopt},
      {"alt on", std::nullopt},
      {"1200", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.text));
    EXPECT_EQ(transponder_state(row.text), row.expected);
  }
}

// One case of the transponder resolver: the inputs packet, profile and flags, then the returned
// mode, the diagnostics entry it leaves and the tracker key. The rows use designated initialisers,
// which must follow this field order.
struct TransponderRow {
  const char* name;
  Json packet;
  std::string_view profile;
  // Passed to the resolver as given and not worked out from packet or profile. A row can therefore
  // pair a profile with flags that family_flags would not produce for it, and so reach one source
  // without the other.
  MSFSFamilyFlags flags;
  // The mode text the resolver returns. It is empty whenever the state is UNKNOWN, while an OFF
  // state still carries its text, such as "STBY".
  std::optional<std::string> result;
  S state;
  std::string_view source;
  C confidence;
  std::string_view reason;
  // The key under which the tracker must hold the reading. It can differ from the profile passed
  // in: a family's runtime switch files under the family name even when the profile is "default".
  std::string_view profile_key;
};

// Adds or replaces one key and returns the packet, so calls can be nested inside a table row. It
// is the way to put NaN, infinity or a null into a packet, and the copy taken by value leaves the
// caller's packet unchanged.
Json with(Json packet, const char* key, Json value) {
  packet[key] = std::move(value);
  return packet;
}

TEST(TransponderResolution, SourcesInOrderWithTheirGradings) {
  // The named flag sets keep the rows short. The empty one matters as much as the others: it shows
  // that a switch variable in the packet does nothing while its family is inactive.
  const MSFSFamilyFlags none{};
  const MSFSFamilyFlags b737{.pmdg737_family_active = true};
  const MSFSFamilyFlags b777{.pmdg777_family_active = true};
  const MSFSFamilyFlags fenix{.fenix_profile_active = true};
  const MSFSFamilyFlags fslabs{.fslabs_a321_profile_active = true};
  const MSFSFamilyFlags ini{.inibuilds_a359_profile_active = true};
  // Both withdrawing families at once, used by the last row to fix which of them answers first:
  // the reason and the tracker key must come from fslabs_a321.
  const MSFSFamilyFlags ini_and_fslabs{.inibuilds_a359_profile_active = true, .fslabs_a321_profile_active = true};

  // A present runtime switch decides even when its value is unknown: SWITCH_8001_73X at 15 gives
  // UNKNOWN although transponder_mode says "TA/RA". The SDK selector is softer, since XPDR_ModeSel
  // at 2 under pmdg737 lets the generic aliases answer. Among aliases, two OFF texts agree and the
  // first one, "STBY", is returned, while ON against OFF returns nothing. Blank texts count as
  // missing, but a NaN or an object counts as present and not evaluable, so the reasons differ.
  const std::vector<TransponderRow> rows = {
      // generic aliases
      {.name = "generic TA/RA",
       .packet = obj(R"({"transponder_mode": "TA/RA"})"),
       .profile = "default",
       .flags = none,
       .result = "TA/RA",
       .state = S::ON,
       .source = "generic",
       .confidence = C::HIGH,
       .reason = "single_source_supported",
       .profile_key = "default"},
      {.name = "two OFF texts corroborate",
       .packet = obj(R"({"xpdr_mode": "stby", "tcas_mode": "ALT"})"),
       .profile = "default",
       .flags = none,
       .result = "STBY",
       .state = S::OFF,
       .source = "generic",
       .confidence = C::HIGH,
       .reason = "multi_source_agreement",
       .profile_key = "default"},
      {.name = "ON and OFF conflict",
       .packet = obj(R"({"transponder_mode": "TA/RA", "xpdr": "TA"})"),
       .profile = "default",
       .flags = none,
       .result = std::nullopt,
       .state = S::UNKNOWN,
       .source = "unknown",
       .confidence = C::NONE,
       .reason = "conflicting_sources,non_evaluable",
       .profile_key = "default"},
      {.name = "unrecognised text",
       .packet = obj(R"({"transponder_mode": "TA ONLY"})"),
       .profile = "default",
       .flags = none,
       .result = std::nullopt,
       .state = S::UNKNOWN,
       .source = "unknown",
       .confidence = C::NONE,
       .reason = "non_evaluable",
       .profile_key = "default"},
      {.name = "squawk number is no mode",
       .packet = obj(R"({"transponder": 1200})"),
       .profile = "default",
       .flags = none,
       .result = std::nullopt,
       .state = S::UNKNOWN,
       .source = "unknown",
       .confidence = C::NONE,
       .reason = "non_evaluable",
       .profile_key = "default"},
      {.name = "object value",
       .packet = obj(R"({"transponder": {"mode": "TA/RA"}})"),
       .profile = "default",
       .flags = none,
       .result = std::nullopt,
       .state = S::UNKNOWN,
       .source = "unknown",
       .confidence = C::NONE,
       .reason = "non_evaluable",
       .profile_key = "default"},
      {.name = "NaN value is present but unreadable",
       .packet = with(Json::object(), "xpdr", kNaN),
       .profile = "default",
       .flags = none,
       .result = std::nullopt,
       .state = S::UNKNOWN,
       .source = "unknown",
       .confidence = C::NONE,
       .reason = "non_evaluable",
       .profile_key = "default"},
      {.name = "nothing",
       .packet = Json::object(),
       .profile = "default",
       .flags = none,
       .result = std::nullopt,
       .state = S::UNKNOWN,
       .source = "unknown",
       .confidence = C::NONE,
       .reason = "missing_current_sample",
       .profile_key = "default"},
      {.name = "blank texts only",
       .packet = obj(R"({"transponder_mode": "  ", "xpdr": ""})"),
       .profile = "default",
       .flags = none,
       .result = std::nullopt,
       .state = S::UNKNOWN,
       .source = "unknown",
       .confidence = C::NONE,
       .reason = "missing_current_sample",
       .profile_key = "default"},
      {.name = "upper-case key",
       .packet = obj(R"({"TRANSPONDER_MODE": "Mode-C"})"),
       .profile = "default",
       .flags = none,
       .result = "MODE-C",
       .state = S::OFF,
       .source = "generic",
       .confidence = C::HIGH,
       .reason = "single_source_supported",
       .profile_key = "default"},
      {.name = "nameless profile counts as default",
       .packet = obj(R"({"transponder_mode": "TA_RA"})"),
       .profile = "",
       .flags = none,
       .result = "TA/RA",
       .state = S::ON,
       .source = "generic",
       .confidence = C::HIGH,
       .reason = "single_source_supported",
       .profile_key = "default"},
      // runtime switches
      {.name = "737 switch 30",
       .packet = obj(R"({"SWITCH_8001_73X": 30})"),
       .profile = "default",
       .flags = b737,
       .result = "TA/RA",
       .state = S::ON,
       .source = "overlay",
       .confidence = C::HIGH,
       .reason = "pmdg737_runtime_switch_8001,single_source_supported",
       .profile_key = "pmdg737"},
      {.name = "737 switch 20",
       .packet = obj(R"({"switch_8001_73x": 20})"),
       .profile = "pmdg737",
       .flags = b737,
       .result = "TA ONLY",
       .state = S::OFF,
       .source = "overlay",
       .confidence = C::HIGH,
       .reason = "pmdg737_runtime_switch_8001,single_source_supported",
       .profile_key = "pmdg737"},
      {.name = "737 switch 15 does not fall back",
       .packet = obj(R"({"SWITCH_8001_73X": 15, "transponder_mode": "TA/RA"})"),
       .profile = "default",
       .flags = b737,
       .result = std::nullopt,
       .state = S::UNKNOWN,
       .source = "unknown",
       .confidence = C::NONE,
       .reason = "pmdg737_runtime_switch_8001_unconfirmed_value,non_evaluable",
       .profile_key = "pmdg737"},
      {.name = "737 switch ignored without the flag",
       .packet = obj(R"({"SWITCH_8001_73X": 30})"),
       .profile = "default",
       .flags = none,
       .result = std::nullopt,
       .state = S::UNKNOWN,
       .source = "unknown",
       .confidence = C::NONE,
       .reason = "missing_current_sample",
       .profile_key = "default"},
      {.name = "777 switch 10",
       .packet = obj(R"({"L:switch_749_a": 10})"),
       .profile = "default",
       .flags = b777,
       .result = "OFF",
       .state = S::OFF,
       .source = "overlay",
       .confidence = C::HIGH,
       .reason = "pmdg777_runtime_switch_749,single_source_supported",
       .profile_key = "pmdg777"},
      {.name = "777 switch 40",
       .packet = obj(R"({"SWITCH_749_A": 40})"),
       .profile = "pmdg777",
       .flags = b777,
       .result = "TA/RA",
       .state = S::ON,
       .source = "overlay",
       .confidence = C::HIGH,
       .reason = "pmdg777_runtime_switch_749,single_source_supported",
       .profile_key = "pmdg777"},
      {.name = "777 switch NaN",
       .packet = with(Json::object(), "SWITCH_749_A", kNaN),
       .profile = "default",
       .flags = b777,
       .result = std::nullopt,
       .state = S::UNKNOWN,
       .source = "unknown",
       .confidence = C::NONE,
       .reason = "pmdg777_runtime_switch_749_unconfirmed_value,non_evaluable",
       .profile_key = "pmdg777"},
      {.name = "777 switch infinity",
       .packet = with(Json::object(), "SWITCH_749_A", -kInf),
       .profile = "default",
       .flags = b777,
       .result = std::nullopt,
       .state = S::UNKNOWN,
       .source = "unknown",
       .confidence = C::NONE,
       .reason = "pmdg777_runtime_switch_749_unconfirmed_value,non_evaluable",
       .profile_key = "pmdg777"},
      {.name = "777 switch Infinity text",
       .packet = obj(R"({"SWITCH_749_A": "Infinity"})"),
       .profile = "default",
       .flags = b777,
       .result = std::nullopt,
       .state = S::UNKNOWN,
       .source = "unknown",
       .confidence = C::NONE,
       .reason = "pmdg777_runtime_switch_749_unconfirmed_value,non_evaluable",
       .profile_key = "pmdg777"},
      {.name = "777 switch huge",
       .packet = obj(R"({"SWITCH_749_A": 1e300})"),
       .profile = "default",
       .flags = b777,
       .result = std::nullopt,
       .state = S::UNKNOWN,
       .source = "unknown",
       .confidence = C::NONE,
       .reason = "pmdg777_runtime_switch_749_unconfirmed_value,non_evaluable",
       .profile_key = "pmdg777"},
      {.name = "fenix runtime 1",
       .packet = obj(R"({"S_XPDR_MODE": 1})"),
       .profile = "default",
       .flags = fenix,
       .result = "TA ONLY",
       .state = S::OFF,
       .source = "overlay",
       .confidence = C::HIGH,
       .reason = "fenix_runtime_s_xpdr_mode,single_source_supported",
       .profile_key = "fenix"},
      {.name = "fenix runtime true",
       .packet = obj(R"({"S_XPDR_MODE": true})"),
       .profile = "default",
       .flags = fenix,
       .result = "TA ONLY",
       .state = S::OFF,
       .source = "overlay",
       .confidence = C::HIGH,
       .reason = "fenix_runtime_s_xpdr_mode,single_source_supported",
       .profile_key = "fenix"},
      {.name = "fenix runtime 7",
       .packet = obj(R"({"L:S_XPDR_MODE": 7})"),
       .profile = "fenix",
       .flags = fenix,
       .result = std::nullopt,
       .state = S::UNKNOWN,
       .source = "unknown",
       .confidence = C::NONE,
       .reason = "fenix_runtime_s_xpdr_mode_unconfirmed_value,non_evaluable",
       .profile_key = "fenix"},
      // Fenix overlay and PMDG SDK selector
      {.name = "fenix overlay operation alone",
       .packet = obj(R"({"S_XPDR_OPERATION": 1, "S_XPDR_ALTREPORTING": 5})"),
       .profile = "fenix",
       .flags = fenix,
       .result = "AUTO",
       .state = S::OFF,
       .source = "overlay",
       .confidence = C::HIGH,
       .reason = "fenix_overlay_xpdr,single_source_supported",
       .profile_key = "fenix"},
      {.name = "fenix overlay both selectors",
       .packet = obj(R"({"S_XPDR_MODE": 2, "S_XPDR_OPERATION": 1})"),
       .profile = "fenix",
       .flags = none,
       .result = "TA/RA",
       .state = S::ON,
       .source = "overlay",
       .confidence = C::HIGH,
       .reason = "fenix_overlay_xpdr,multi_source_agreement",
       .profile_key = "fenix"},
      {.name = "fenix altitude reporting alone never acts",
       .packet = obj(R"({"S_XPDR_ALTREPORTING": 0, "xpdr": "stby"})"),
       .profile = "fenix",
       .flags = fenix,
       .result = "STBY",
       .state = S::OFF,
       .source = "generic",
       .confidence = C::HIGH,
       .reason = "single_source_supported",
       .profile_key = "fenix"},
      {.name = "737 sdk selector",
       .packet = obj(R"({"XPDR_ModeSel": 4})"),
       .profile = "pmdg737",
       .flags = b737,
       .result = "TA/RA",
       .state = S::ON,
       .source = "overlay",
       .confidence = C::HIGH,
       .reason = "pmdg_sdk_xpdr_mode,single_source_supported",
       .profile_key = "pmdg737"},
      {.name = "737 sdk 2 leaves it to the aliases",
       .packet = obj(R"({"XPDR_ModeSel": 2, "transponder_mode": "STBY"})"),
       .profile = "pmdg737",
       .flags = b737,
       .result = "STBY",
       .state = S::OFF,
       .source = "generic",
       .confidence = C::HIGH,
       .reason = "single_source_supported",
       .profile_key = "pmdg737"},
      {.name = "777 sdk 2",
       .packet = obj(R"({"xpdr_modesel": 2})"),
       .profile = "pmdg777",
       .flags = b777,
       .result = "XPNDR",
       .state = S::OFF,
       .source = "overlay",
       .confidence = C::HIGH,
       .reason = "pmdg_sdk_xpdr_mode,single_source_supported",
       .profile_key = "pmdg777"},
      {.name = "sdk selector needs the profile name",
       .packet = obj(R"({"XPDR_ModeSel": 4})"),
       .profile = "default",
       .flags = b737,
       .result = std::nullopt,
       .state = S::UNKNOWN,
       .source = "unknown",
       .confidence = C::NONE,
       .reason = "missing_current_sample",
       .profile_key = "default"},
      // forced unknowns
      {.name = "fslabs without variables",
       .packet = obj(R"({"transponder_mode": "TA/RA"})"),
       .profile = "default",
       .flags = fslabs,
       .result = std::nullopt,
       .state = S::UNKNOWN,
       .source = "unknown",
       .confidence = C::NONE,
       .reason = "fslabs_a321_runtime_xpdr_tcas_source_unverified,missing_current_sample",
       .profile_key = "fslabs_a321"},
      {.name = "fslabs with a selector",
       .packet = obj(R"({"L:VC_PED_ATCXPDR_1_2_Switch": 2, "transponder_mode": "TA/RA"})"),
       .profile = "default",
       .flags = fslabs,
       .result = std::nullopt,
       .state = S::UNKNOWN,
       .source = "unknown",
       .confidence = C::NONE,
       .reason = "fslabs_a321_runtime_xpdr_tcas_source_unverified,non_evaluable",
       .profile_key = "fslabs_a321"},
      {.name = "inibuilds whatever the packet",
       .packet = obj(R"({"transponder_mode": "TA/RA"})"),
       .profile = "default",
       .flags = ini,
       .result = std::nullopt,
       .state = S::UNKNOWN,
       .source = "unknown",
       .confidence = C::NONE,
       .reason = "inibuilds_a359_transponder_unsupported,missing_current_sample",
       .profile_key = "inibuilds_a359"},
      {.name = "fslabs decides before inibuilds",
       .packet = Json::object(),
       .profile = "default",
       .flags = ini_and_fslabs,
       .result = std::nullopt,
       .state = S::UNKNOWN,
       .source = "unknown",
       .confidence = C::NONE,
       .reason = "fslabs_a321_runtime_xpdr_tcas_source_unverified,missing_current_sample",
       .profile_key = "fslabs_a321"},
  };
  for (const TransponderRow& row : rows) {
    SCOPED_TRACE(row.name);
    Packet packet(row.packet);
    // Diagnostics and tracker are new for each row. With shared ones, an earlier reading under the
    // same key could add a stale mark to a later row's reason, and the counts below would no
    // longer be one.
    MSFSSwitchDiagnostics diagnostics;
    SwitchHealthTracker tracker;
    const SwitchContext context{.ts = 100.0};
    EXPECT_EQ(resolve_transponder_mode(packet.get, row.profile, diagnostics, context, row.flags, tracker), row.result);
    // Stops the test at the first wrong count, because the entry read next would otherwise be
    // meaningless. The count also shows that a source which was tried and passed over leaves no
    // entry of its own.
    ASSERT_EQ(diagnostics.size(), 1u);
    const SwitchResolution& r = diagnostics.at("transponder_ta_ra");
    // The entry carries its signal name as well as being stored under it, and the two have to
    // agree.
    EXPECT_EQ(r.signal, "transponder_ta_ra");
    EXPECT_EQ(r.state, row.state);
    EXPECT_EQ(r.source, row.source);
    EXPECT_EQ(r.confidence, row.confidence);
    // The reason is compared as one whole text, so the order of its comma-separated parts is fixed
    // too: the part that names the source comes before the general grading, as in
    // "pmdg737_runtime_switch_8001,single_source_supported".
    EXPECT_EQ(r.reason, row.reason);
    // Count and key work together. One tracked signal, found under the expected key, proves that
    // the reading was not filed under a second key as well.
    EXPECT_EQ(tracker.tracked_signal_count(), 1u);
    EXPECT_NE(tracker.tracked_signal(row.profile_key, "transponder_ta_ra"), nullptr);
  }
}

TEST_F(AddonPass, TransponderGradingsCarrySupportAndNotes) {
  {
    // The operation selector alone supplies the mode, 1 giving "AUTO". Altitude reporting adds no
    // vote of its own, so the reason in the table stays single-source; its value 5 shows up only
    // in the note, as RAW_5.
    Packet packet(obj(R"({"S_XPDR_OPERATION": 1, "S_XPDR_ALTREPORTING": 5})"));
    EXPECT_EQ(
        resolve_transponder_mode(packet.get, "fenix", diagnostics, context, {.fenix_profile_active = true}, tracker),
        "AUTO");
    EXPECT_EQ(entry("transponder_ta_ra").support, "supported");
    EXPECT_EQ(entry("transponder_ta_ra").note,
              "S_XPDR_ALTREPORTING mapping is provisional and needs live confirmation (current=RAW_5).");
  }
  {
    // Runs on the same diagnostics as the block before. The empty note shows that the new entry
    // replaces the old one completely, since the earlier provisional note must not survive once
    // the altitude reporting variable is gone. With no flags set, the mode comes through the
    // profile name.
    Packet packet(obj(R"({"S_XPDR_MODE": 0})"));
    EXPECT_EQ(resolve_transponder_mode(packet.get, "fenix", diagnostics, context, {}, tracker), "STANDBY");
    EXPECT_EQ(entry("transponder_ta_ra").note, "");
  }
  {
    // The empty packet makes the point that this family's answer does not depend on packet
    // content. Its support is "unsupported", which tells a source that cannot deliver apart from
    // one that is merely absent in this packet.
    Packet packet(Json::object());
    EXPECT_EQ(resolve_transponder_mode(packet.get, "default", diagnostics, context,
                                       {.inibuilds_a359_profile_active = true}, tracker),
              std::nullopt);
    EXPECT_EQ(entry("transponder_ta_ra").source, "unknown");
    EXPECT_EQ(entry("transponder_ta_ra").support, "unsupported");
    EXPECT_EQ(diagnostics.size(), 1u);  // replaced, not added
  }
}

TEST_F(AddonPass, TransponderProfileKeyFollowsTheDecidingSource) {
  // With the generic profile the 737 switch grades under the family key, the aliases
  // under "default": two separate histories.
  Packet with_switch(obj(R"({"SWITCH_8001_73X": 30})"));
  // Both packets go through the same tracker with the same profile and flags; only the variable
  // they carry differs. The difference in tracker key can therefore come only from the source that
  // decided.
  Packet generic_only(obj(R"({"transponder_mode": "TA/RA"})"));
  (void)resolve_transponder_mode(with_switch.get, "default", diagnostics, context, {.pmdg737_family_active = true},
                                 tracker);
  (void)resolve_transponder_mode(generic_only.get, "default", diagnostics, context, {.pmdg737_family_active = true},
                                 tracker);
  // Keeping the two histories apart means a gap in the switch variable does not mark the generic
  // reading as stale, nor the other way round.
  EXPECT_NE(tracker.tracked_signal("pmdg737", "transponder_ta_ra"), nullptr);
  EXPECT_NE(tracker.tracked_signal("default", "transponder_ta_ra"), nullptr);
  // The same packet again after the generic history: still "stale"-free, a fresh reading.
  Packet nothing(Json::object());
  (void)resolve_transponder_mode(nothing.get, "default", diagnostics, context, {}, tracker);
  // The empty packet is graded under "default", where the generic reading was just filed, so the
  // reason starts with stale_signal. On a new tracker the same packet gives missing_current_sample
  // alone, as the row "nothing" in the table shows.
  EXPECT_EQ(entry("transponder_ta_ra").reason, "stale_signal,missing_current_sample");
}

// =====================================================================================
// PMDG 737 gear handle, PMDG 777 taxi light and no smoking

TEST_F(AddonPass, Pmdg737GearHandleWeighsGenericAgainstOverlay) {
  // Each row is run against a sample and a diagnostics entry that already hold a generic "gear up"
  // reading, so the expectations describe what the override does to an existing answer.
  struct Row {
    const char* name;
    Json packet;
    // False means the override must leave the seeded reading as it is; the fields after this one
    // are then not compared.
    bool changes;
    // The sample field afterwards. It can be empty while the state is OFF: an unreliable "up"
    // stays visible in the diagnostics but is withheld from the sample.
    std::optional<bool> gear_down;
    S state;
    std::string_view source;
    std::string_view support;
    C confidence;
    std::string_view reason;
  };
  // Generic 1 means down whatever the overlay says. Generic 0 needs support: an overlay of 2 turns
  // it into down, -1 confirms up, and a missing or unreadable overlay leaves OFF with LOW
  // confidence and an empty sample field. A fraction is cut first, so 0.7 counts as 0. Other
  // generic values, such as 2, "abc" or NaN, give UNKNOWN even when the overlay reads down.
  // Without a generic value the overlay may only report down; an overlay of 0 changes nothing.
  const std::vector<Row> rows = {
      {.name = "no generic, overlay up",
       .packet = obj(R"({"L:PMDG_GEAR_HANDLE_POSITION": 0})"),
       .changes = false,
       .gear_down = {},
       .state = S::UNKNOWN,
       .source = "",
       .support = "",
       .confidence = C::NONE,
       .reason = ""},
      {.name = "nothing at all",
       .packet = Json::object(),
       .changes = false,
       .gear_down = {},
       .state = S::UNKNOWN,
       .source = "",
       .support = "",
       .confidence = C::NONE,
       .reason = ""},
      {.name = "no generic, overlay 1",
       .packet = obj(R"({"L:PMDG_GEAR_HANDLE_POSITION": 1})"),
       .changes = true,
       .gear_down = true,
       .state = S::ON,
       .source = "overlay",
       .support = "supported",
       .confidence = C::HIGH,
       .reason = "pmdg737_runtime_gear_overlay_only_down,single_source_supported"},
      {.name = "no generic, lever 2 as fallback",
       .packet = obj(R"({"L:PMDG_GEAR_LEVER_POS": 2})"),
       .changes = true,
       .gear_down = true,
       .state = S::ON,
       .source = "overlay",
       .support = "supported",
       .confidence = C::HIGH,
       .reason = "pmdg737_runtime_gear_overlay_only_down,single_source_supported"},
      {.name = "generic 1 wins alone",
       .packet = obj(R"({"GEAR HANDLE POSITION": 1, "L:PMDG_GEAR_HANDLE_POSITION": 0})"),
       .changes = true,
       .gear_down = true,
       .state = S::ON,
       .source = "generic",
       .support = "supported",
       .confidence = C::HIGH,
       .reason = "pmdg737_runtime_gear_handle_position,single_source_supported"},
      {.name = "generic 0, overlay down",
       .packet = obj(R"({"GEAR HANDLE POSITION": 0, "L:PMDG_GEAR_HANDLE_POSITION": 2})"),
       .changes = true,
       .gear_down = true,
       .state = S::ON,
       .source = "overlay",
       .support = "supported",
       .confidence = C::HIGH,
       .reason = "pmdg737_runtime_gear_overlay_conflict_prefers_down,single_source_supported"},
      {.name = "generic 0, overlay -1 agrees up",
       .packet = obj(R"({"GEAR HANDLE POSITION": 0, "L:PMDG_GEAR_LEVER_POS": -1})"),
       .changes = true,
       .gear_down = false,
       .state = S::OFF,
       .source = "generic",
       .support = "supported",
       .confidence = C::HIGH,
       .reason = "pmdg737_runtime_gear_handle_position_overlay_agrees_up,multi_source_agreement"},
      {.name = "generic 0.7 reads 0, overlay missing",
       .packet = obj(R"({"GEAR HANDLE POSITION": 0.7})"),
       .changes = true,
       .gear_down = std::nullopt,
       .state = S::OFF,
       .source = "generic",
       .support = "unreliable",
       .confidence = C::LOW,
       .reason =
           "pmdg737_runtime_unreliable_generic_gear_overlay_missing,single_source_supported,contextual_heuristic"},
      {.name = "generic 0, overlay unreadable",
       .packet = obj(R"({"GEAR HANDLE POSITION": 0, "L:PMDG_GEAR_HANDLE_POSITION": "x"})"),
       .changes = true,
       .gear_down = std::nullopt,
       .state = S::OFF,
       .source = "generic",
       .support = "unreliable",
       .confidence = C::LOW,
       .reason =
           "pmdg737_runtime_unreliable_generic_gear_overlay_missing,single_source_supported,contextual_heuristic"},
      {.name = "generic 2",
       .packet = obj(R"({"GEAR HANDLE POSITION": 2, "L:PMDG_GEAR_HANDLE_POSITION": 1})"),
       .changes = true,
       .gear_down = std::nullopt,
       .state = S::UNKNOWN,
       .source = "unknown",
       .support = "supported",
       .confidence = C::NONE,
       .reason = "pmdg737_runtime_gear_handle_position_unconfirmed_value,non_evaluable"},
      {.name = "generic text",
       .packet = obj(R"({"GEAR HANDLE POSITION": "abc"})"),
       .changes = true,
       .gear_down = std::nullopt,
       .state = S::UNKNOWN,
       .source = "unknown",
       .support = "supported",
       .confidence = C::NONE,
       .reason = "pmdg737_runtime_gear_handle_position_unconfirmed_value,non_evaluable"},
      {.name = "generic NaN",
       .packet = with(Json::object(), "GEAR HANDLE POSITION", kNaN),
       .changes = true,
       .gear_down = std::nullopt,
       .state = S::UNKNOWN,
       .source = "unknown",
       .support = "supported",
       .confidence = C::NONE,
       .reason = "pmdg737_runtime_gear_handle_position_unconfirmed_value,non_evaluable"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Packet packet(row.packet);
    // The short local names are new for each row and are used instead of the fixture's members, so
    // one row's result cannot leak into the next.
    core::TelemetrySample s{"msfs", 100.0};
    s.gear_down = false;
    MSFSSwitchDiagnostics d;
    // A seeded entry with a reason of its own, "generic_value", so that an untouched entry can be
    // told from one written again with the same state.
    const SwitchResolution generic("gear_down", S::OFF, "generic", "supported", C::HIGH, "generic_value");
    d.set("gear_down", generic);
    SwitchHealthTracker t;
    apply_pmdg737_runtime_gear_handle_override(s, d, packet.get, context, "default", true, t);
    // For rows that change nothing, the whole entry is compared, not only its state, and the loop
    // goes on before the checks that would need expected values.
    if (!row.changes) {
      EXPECT_EQ(s.gear_down, false);
      EXPECT_EQ(d.at("gear_down"), generic);
      continue;
    }
    // The seeded field is already false, so for the row where both sources agree on up this line
    // alone could not show that the override ran. The source and reason checks below do that.
    EXPECT_EQ(s.gear_down, row.gear_down);
    const SwitchResolution& r = d.at("gear_down");
    EXPECT_EQ(r.state, row.state);
    EXPECT_EQ(r.source, row.source);
    EXPECT_EQ(r.support, row.support);
    EXPECT_EQ(r.confidence, row.confidence);
    EXPECT_EQ(r.reason, row.reason);
    // The call passes "default" as the profile, yet the reading is filed under the family name.
    // That keeps its history together with readings made under the named profile.
    EXPECT_NE(t.tracked_signal("pmdg737", "gear_down"), nullptr);
    // Only the unreliable grading has a note to check here: it explains why the sample field is
    // empty although the generic variable was readable.
    if (row.support == "unreliable") {
      EXPECT_EQ(r.note, "Generic GEAR HANDLE POSITION=0 downgraded because PMDG gear overlay is missing/unconfirmed.");
    }
  }
}

// Each override with its flag false leaves sample and diagnostics exactly as they were.
TEST_F(AddonPass, OverridesDoNothingWithoutTheirFlag) {
  // The packet holds at least one variable that each of the overrides below would act on, so an
  // unchanged result can only come from the flag. A new override needs its own variable added
  // here, or the test would pass without proving anything for it.
  Packet packet(obj(R"({
    "GEAR HANDLE POSITION": 1, "L:PMDG_GEAR_HANDLE_POSITION": 1, "LTS_Taxi_Sw_ON": 1, "SWITCH_29_A": 100,
    "S_OH_SIGNS_SMOKING": 2, "INI_LIGHTS_BEACON": 1, "INI_LIGHTS_STROBE": 0, "VC_OVHD_EXTLT_BEACON_SWITCH": 1,
    "VC_OVHD_SIGNS_SEATBELTS_SWITCH": 1, "GEAR CENTER POSITION": 100, "GEAR LEFT POSITION": 100,
    "GEAR RIGHT POSITION": 100})"));
  // These values lie in the way of the overrides: an active one would turn the beacon on, withdraw
  // the transponder mode or withdraw the armed spoilers. Fields left empty would not show a
  // withdrawal.
  sample.beacon_on = false;
  sample.transponder_mode = "STBY";
  sample.spoilers_armed = true;
  diagnostics.set("beacon_on", SwitchResolution("beacon_on", S::OFF, "generic"));
  // A full copy of the sample, so the comparison at the end covers every field that its equality
  // covers and not just the ones seeded above.
  const core::TelemetrySample before = sample;
  const std::vector<std::string> keys_before = diagnostics.keys();

  // All calls run on the same objects before anything is checked. This is enough because each call
  // must be a no-op, and a single write by one of them breaks the final comparison.
  apply_pmdg737_runtime_gear_handle_override(sample, diagnostics, packet.get, context, "default", false, tracker);
  apply_pmdg777_runtime_taxi_light_override(sample, diagnostics, packet.get, context, "default", false, tracker);
  apply_pmdg777_runtime_no_smoking_override(sample, diagnostics, packet.get, context, "default", false, tracker);
  apply_fenix_runtime_no_smoking_override(sample, diagnostics, packet.get, context, "default", false, tracker);
  apply_inibuilds_a359_runtime_overrides(sample, diagnostics, packet.get, context, "default", false, tracker);
  apply_fslabs_a321_runtime_overrides(sample, diagnostics, packet.get, context, "default", false, tracker);
  // The transport adapter takes neither a context nor a tracker, unlike the overrides above, so
  // its readings leave no health history.
  apply_pmdg777_transport_adapter(sample, diagnostics, packet.get, false);

  EXPECT_EQ(sample, before);
  // The key list is compared as well as the sample, since an override could add a diagnostics
  // entry without touching a sample field.
  EXPECT_EQ(diagnostics.keys(), keys_before);
  EXPECT_EQ(diagnostics.at("beacon_on"), SwitchResolution("beacon_on", S::OFF, "generic"));
  // Even a reading that is thrown away must not be filed, because a tracked signal could later be
  // reported as stale.
  EXPECT_EQ(tracker.tracked_signal_count(), 0u);
}

TEST_F(AddonPass, Pmdg777TaxiLightDecidesEvenWhenMissing) {
  struct Row {
    const char* name;
    Json packet;
    // The sample field afterwards; empty means the generic value was withdrawn, not that it was
    // off.
    std::optional<bool> taxi;
    S state;
    std::string_view source;
    C confidence;
    std::string_view reason;
  };
  // This signal differs from the selector overrides further down: a missing variable also decides,
  // and it empties the field. Values of 0 and 1 are accepted, as text too, so "1.0" is on, while
  // 2, NaN and a list give UNKNOWN. The reason keeps missing and unconfirmed values apart.
  const std::vector<Row> rows = {
      {.name = "missing withdraws the generic value",
       .packet = Json::object(),
       .taxi = std::nullopt,
       .state = S::UNKNOWN,
       .source = "unknown",
       .confidence = C::NONE,
       .reason = "pmdg777_runtime_taxi_light_missing,missing_current_sample"},
      {.name = "text 1.0",
       .packet = obj(R"({"LTS_Taxi_Sw_ON": "1.0"})"),
       .taxi = true,
       .state = S::ON,
       .source = "overlay",
       .confidence = C::HIGH,
       .reason = "pmdg777_runtime_lts_taxi_sw_on,single_source_supported"},
      {.name = "lower-case key 0",
       .packet = obj(R"({"lts_taxi_sw_on": 0})"),
       .taxi = false,
       .state = S::OFF,
       .source = "overlay",
       .confidence = C::HIGH,
       .reason = "pmdg777_runtime_lts_taxi_sw_on,single_source_supported"},
      {.name = "2",
       .packet = obj(R"({"LTS_Taxi_Sw_ON": 2})"),
       .taxi = std::nullopt,
       .state = S::UNKNOWN,
       .source = "unknown",
       .confidence = C::NONE,
       .reason = "pmdg777_runtime_lts_taxi_sw_on_unconfirmed_value,non_evaluable"},
      {.name = "NaN",
       .packet = with(Json::object(), "LTS_Taxi_Sw_ON", kNaN),
       .taxi = std::nullopt,
       .state = S::UNKNOWN,
       .source = "unknown",
       .confidence = C::NONE,
       .reason = "pmdg777_runtime_lts_taxi_sw_on_unconfirmed_value,non_evaluable"},
      {.name = "list",
       .packet = obj(R"({"LTS_Taxi_Sw_ON": [1]})"),
       .taxi = std::nullopt,
       .state = S::UNKNOWN,
       .source = "unknown",
       .confidence = C::NONE,
       .reason = "pmdg777_runtime_lts_taxi_sw_on_unconfirmed_value,non_evaluable"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Packet packet(row.packet);
    core::TelemetrySample s{"msfs", 100.0};
    // Seeded with true so that each outcome shows: the missing row has to clear it and the 0 row
    // has to turn it to false. An empty start would hide a missing-variable case that does
    // nothing.
    s.taxi_lights_on = true;
    MSFSSwitchDiagnostics d;
    SwitchHealthTracker t;
    apply_pmdg777_runtime_taxi_light_override(s, d, packet.get, context, "default", true, t);
    EXPECT_EQ(s.taxi_lights_on, row.taxi);
    const SwitchResolution& r = d.at("taxi_lights_on");
    EXPECT_EQ(r.state, row.state);
    EXPECT_EQ(r.source, row.source);
    EXPECT_EQ(r.confidence, row.confidence);
    EXPECT_EQ(r.reason, row.reason);
    EXPECT_NE(t.tracked_signal("pmdg777", "taxi_lights_on"), nullptr);
  }
}

// The selector overrides of the 777, the Fenix and the iniBuilds share one shape: a
// present variable decides (decoded value or an unconfirmed-value UNKNOWN), a missing one
// leaves the generic value.
struct SelectorRow {
  // Used in the failure trace. The rows name each field they set, which keeps the adjacent bool
  // and state values from being mixed up.
  const char* name;
  Json packet;
  // Names both the sample field, looked up through flag_field, and the key of the diagnostics
  // entry, so one string ties the two checks together.
  std::string_view signal;
  std::optional<bool> expected;  // the sample field afterwards
  // False when the variable is missing. The runner then requires that no entry exists for the
  // signal, and the row's state and reason are not used.
  bool changes;
  S state;
  std::string_view reason;
};

using Override = void (*)(core::TelemetrySample&, MSFSSwitchDiagnostics&, const PacketLookup&, const SwitchContext&,
                          std::string_view, bool, SwitchHealthTracker&);

// Turns a signal name into the matching sample field, so that one runner can check overrides that
// write different fields.
std::optional<bool> flag_field(const core::TelemetrySample& s, std::string_view signal) {
  if (signal == "no_smoking_on") return s.no_smoking_on;
  if (signal == "beacon_on") return s.beacon_on;
  if (signal == "taxi_lights_on") return s.taxi_lights_on;
  if (signal == "landing_lights_on") return s.landing_lights_on;
  if (signal == "strobe_on") return s.strobe_on;
  if (signal == "seatbelt_on") return s.seatbelt_on;
  if (signal == "ped_on") return s.ped_on;
  // A misspelt signal must fail loudly. The empty optional returned after it would otherwise
  // satisfy every row that expects a withdrawn value.
  ADD_FAILURE() << "no such signal " << signal;
  return std::nullopt;
}

core::TelemetrySample generic_sample() {
  // A stand-in for the generic resolution: every light and sign reads "on" with a
  // distinctive value the overrides must either keep or replace.
  core::TelemetrySample s{"msfs", 100.0};
  // All seven fields that flag_field can look up start as true. A row that expects true therefore
  // proves little through the field alone; the diagnostics entry and its reason show whether the
  // value was decoded or only kept.
  s.no_smoking_on = s.beacon_on = s.taxi_lights_on = s.landing_lights_on = s.strobe_on = s.seatbelt_on = s.ped_on =
      true;
  return s;
}

// Runs one override over a table with "default" as the profile, so the tracker key has to come
// from the family and is checked against family_key. Source and confidence are not in the rows,
// because they follow from the state: UNKNOWN means source "unknown" and NONE, while a decoded
// value means success_source and HIGH.
void run_selector_rows(Override apply, std::string_view family_key, const std::vector<SelectorRow>& rows,
                       std::string_view success_source = "overlay") {
  const SwitchContext context{.ts = 100.0};
  for (const SelectorRow& row : rows) {
    SCOPED_TRACE(row.name);
    Packet packet(row.packet);
    core::TelemetrySample s = generic_sample();
    MSFSSwitchDiagnostics d;
    SwitchHealthTracker t;
    apply(s, d, packet.get, context, "default", true, t);
    // Checked for unchanged rows as well, where it confirms that the generic value survived.
    EXPECT_EQ(flag_field(s, row.signal), row.expected);
    if (!row.changes) {
      // The diagnostics map starts empty, so a missing entry proves that the override took no
      // decision at all, not even one equal to the generic value.
      EXPECT_FALSE(d.contains(row.signal));
      continue;
    }
    // The ASSERT form needs a function that returns void. It leaves only this helper, which means
    // that a missing entry ends the remaining rows of the table.
    ASSERT_TRUE(d.contains(row.signal));
    const SwitchResolution& r = d.at(row.signal);
    EXPECT_EQ(r.state, row.state);
    EXPECT_EQ(r.source, row.state == S::UNKNOWN ? "unknown" : success_source);
    EXPECT_EQ(r.support, "supported");
    EXPECT_EQ(r.confidence, row.state == S::UNKNOWN ? C::NONE : C::HIGH);
    EXPECT_EQ(r.reason, row.reason);
    EXPECT_NE(t.tracked_signal(family_key, row.signal), nullptr);
  }
}

TEST(Pmdg777NoSmoking, Switch29Positions) {
  // Positions 50 and 100 both count as on and 0 as off; 25 lies between positions and is not
  // rounded to one. The value 1e30 is beyond any integer type in use and has to end as unconfirmed
  // instead of being cast. The last row carries SWITCH_30_A only, a neighbouring name that must
  // not be mistaken for this switch.
  run_selector_rows(apply_pmdg777_runtime_no_smoking_override, "pmdg777",
                    {
                        {.name = "50",
                         .packet = obj(R"({"SWITCH_29_A": 50})"),
                         .signal = "no_smoking_on",
                         .expected = true,
                         .changes = true,
                         .state = S::ON,
                         .reason = "pmdg777_runtime_switch_29,single_source_supported"},
                        {.name = "100",
                         .packet = obj(R"({"SWITCH_29_A": 100})"),
                         .signal = "no_smoking_on",
                         .expected = true,
                         .changes = true,
                         .state = S::ON,
                         .reason = "pmdg777_runtime_switch_29,single_source_supported"},
                        {.name = "0",
                         .packet = obj(R"({"SWITCH_29_A": 0})"),
                         .signal = "no_smoking_on",
                         .expected = false,
                         .changes = true,
                         .state = S::OFF,
                         .reason = "pmdg777_runtime_switch_29,single_source_supported"},
                        {.name = "25",
                         .packet = obj(R"({"SWITCH_29_A": 25})"),
                         .signal = "no_smoking_on",
                         .expected = std::nullopt,
                         .changes = true,
                         .state = S::UNKNOWN,
                         .reason = "pmdg777_runtime_switch_29_unconfirmed_value,non_evaluable"},
                        {.name = "L-var spelling",
                         .packet = obj(R"({"L:switch_29_a": 0})"),
                         .signal = "no_smoking_on",
                         .expected = false,
                         .changes = true,
                         .state = S::OFF,
                         .reason = "pmdg777_runtime_switch_29,single_source_supported"},
                        {.name = "huge",
                         .packet = obj(R"({"SWITCH_29_A": 1e30})"),
                         .signal = "no_smoking_on",
                         .expected = std::nullopt,
                         .changes = true,
                         .state = S::UNKNOWN,
                         .reason = "pmdg777_runtime_switch_29_unconfirmed_value,non_evaluable"},
                        {.name = "missing keeps the generic value",
                         .packet = obj(R"({"SWITCH_30_A": 0})"),
                         .signal = "no_smoking_on",
                         .expected = true,
                         .changes = false,
                         .state = S::UNKNOWN,
                         .reason = ""},
                    });
}

TEST(FenixNoSmoking, SelectorPositionsAndAuto) {
  // Position 1 is a known position, automatic, but it does not tell whether the sign is lit. The
  // value is therefore withdrawn with a reason ending in _auto, while 3 or the text "on" is
  // reported as unconfirmed. Numeric text is cut first, so "1.4" becomes 1 and counts as
  // automatic.
  run_selector_rows(apply_fenix_runtime_no_smoking_override, "fenix",
                    {
                        {.name = "0 off",
                         .packet = obj(R"({"S_OH_SIGNS_SMOKING": 0})"),
                         .signal = "no_smoking_on",
                         .expected = false,
                         .changes = true,
                         .state = S::OFF,
                         .reason = "fenix_runtime_smoking_selector,single_source_supported"},
                        {.name = "2 on",
                         .packet = obj(R"({"L:S_OH_SIGNS_SMOKING": 2})"),
                         .signal = "no_smoking_on",
                         .expected = true,
                         .changes = true,
                         .state = S::ON,
                         .reason = "fenix_runtime_smoking_selector,single_source_supported"},
                        {.name = "1 auto",
                         .packet = obj(R"({"S_OH_SIGNS_SMOKING": 1})"),
                         .signal = "no_smoking_on",
                         .expected = std::nullopt,
                         .changes = true,
                         .state = S::UNKNOWN,
                         .reason = "fenix_runtime_smoking_selector_auto,non_evaluable"},
                        {.name = "text 1.4 auto",
                         .packet = obj(R"({"s_oh_signs_smoking": "1.4"})"),
                         .signal = "no_smoking_on",
                         .expected = std::nullopt,
                         .changes = true,
                         .state = S::UNKNOWN,
                         .reason = "fenix_runtime_smoking_selector_auto,non_evaluable"},
                        {.name = "3",
                         .packet = obj(R"({"S_OH_SIGNS_SMOKING": 3})"),
                         .signal = "no_smoking_on",
                         .expected = std::nullopt,
                         .changes = true,
                         .state = S::UNKNOWN,
                         .reason = "fenix_runtime_smoking_unconfirmed_value,non_evaluable"},
                        {.name = "text",
                         .packet = obj(R"({"S_OH_SIGNS_SMOKING": "on"})"),
                         .signal = "no_smoking_on",
                         .expected = std::nullopt,
                         .changes = true,
                         .state = S::UNKNOWN,
                         .reason = "fenix_runtime_smoking_unconfirmed_value,non_evaluable"},
                        {.name = "missing",
                         .packet = Json::object(),
                         .signal = "no_smoking_on",
                         .expected = true,
                         .changes = false,
                         .state = S::UNKNOWN,
                         .reason = ""},
                    });
}

TEST(InibuildsA359, LightAndSignSelectors) {
  // The selectors do not share one direction, so each needs its own table: strobe is on at 0 and 1
  // and off at 2, while landing is off at 0. Booleans count as 0 and 1, which makes false on the
  // nose selector mean on, and 0.5 on the beacon is cut to 0 and means off. The runner looks only
  // at the signal a row names; the transponder entry that this override also writes is checked in
  // the next test.
  run_selector_rows(apply_inibuilds_a359_runtime_overrides, "inibuilds_a359",
                    {
                        {.name = "strobe 0 on",
                         .packet = obj(R"({"INI_LIGHTS_STROBE": 0})"),
                         .signal = "strobe_on",
                         .expected = true,
                         .changes = true,
                         .state = S::ON,
                         .reason = "inibuilds_a359_runtime_ini_lights_strobe,single_source_supported"},
                        {.name = "strobe 1 on",
                         .packet = obj(R"({"INI_LIGHTS_STROBE": 1})"),
                         .signal = "strobe_on",
                         .expected = true,
                         .changes = true,
                         .state = S::ON,
                         .reason = "inibuilds_a359_runtime_ini_lights_strobe,single_source_supported"},
                        {.name = "strobe 2 off",
                         .packet = obj(R"({"INI_LIGHTS_STROBE": 2})"),
                         .signal = "strobe_on",
                         .expected = false,
                         .changes = true,
                         .state = S::OFF,
                         .reason = "inibuilds_a359_runtime_ini_lights_strobe,single_source_supported"},
                        {.name = "strobe 3",
                         .packet = obj(R"({"INI_LIGHTS_STROBE": 3})"),
                         .signal = "strobe_on",
                         .expected = std::nullopt,
                         .changes = true,
                         .state = S::UNKNOWN,
                         .reason = "inibuilds_a359_runtime_ini_lights_strobe_unconfirmed_value,non_evaluable"},
                        {.name = "beacon true",
                         .packet = obj(R"({"INI_LIGHTS_BEACON": true})"),
                         .signal = "beacon_on",
                         .expected = true,
                         .changes = true,
                         .state = S::ON,
                         .reason = "inibuilds_a359_runtime_ini_lights_beacon,single_source_supported"},
                        {.name = "beacon false",
                         .packet = obj(R"({"ini_lights_beacon": false})"),
                         .signal = "beacon_on",
                         .expected = false,
                         .changes = true,
                         .state = S::OFF,
                         .reason = "inibuilds_a359_runtime_ini_lights_beacon,single_source_supported"},
                        {.name = "beacon 0.5 reads 0",
                         .packet = obj(R"({"INI_LIGHTS_BEACON": 0.5})"),
                         .signal = "beacon_on",
                         .expected = false,
                         .changes = true,
                         .state = S::OFF,
                         .reason = "inibuilds_a359_runtime_ini_lights_beacon,single_source_supported"},
                        {.name = "beacon 2",
                         .packet = obj(R"({"L:INI_LIGHTS_BEACON": 2})"),
                         .signal = "beacon_on",
                         .expected = std::nullopt,
                         .changes = true,
                         .state = S::UNKNOWN,
                         .reason = "inibuilds_a359_runtime_ini_lights_beacon_unconfirmed_value,non_evaluable"},
                        {.name = "nose false reads 0 which is on",
                         .packet = obj(R"({"INI_LIGHTS_NOSE": false})"),
                         .signal = "taxi_lights_on",
                         .expected = true,
                         .changes = true,
                         .state = S::ON,
                         .reason = "inibuilds_a359_runtime_ini_lights_nose,single_source_supported"},
                        {.name = "landing 0",
                         .packet = obj(R"({"INI_LIGHTS_LANDING": 0})"),
                         .signal = "landing_lights_on",
                         .expected = false,
                         .changes = true,
                         .state = S::OFF,
                         .reason = "inibuilds_a359_runtime_ini_lights_landing,single_source_supported"},
                        {.name = "seatbelts 2",
                         .packet = obj(R"({"INI_SEATBELTS_SWITCH": 2})"),
                         .signal = "seatbelt_on",
                         .expected = false,
                         .changes = true,
                         .state = S::OFF,
                         .reason = "inibuilds_a359_runtime_ini_seatbelts_switch,single_source_supported"},
                        {.name = "no smoking 1",
                         .packet = obj(R"({"INI_NO_SMOKING_SWITCH": 1})"),
                         .signal = "no_smoking_on",
                         .expected = true,
                         .changes = true,
                         .state = S::ON,
                         .reason = "inibuilds_a359_runtime_ini_no_smoking_switch,single_source_supported"},
                        {.name = "no mobile drives ped_on",
                         .packet = obj(R"({"INI_SIGNS_NO_MOBILE": 2})"),
                         .signal = "ped_on",
                         .expected = false,
                         .changes = true,
                         .state = S::OFF,
                         .reason = "inibuilds_a359_runtime_ini_signs_no_mobile,single_source_supported"},
                        {.name = "NaN",
                         .packet = with(Json::object(), "INI_SIGNS_NO_MOBILE", kNaN),
                         .signal = "ped_on",
                         .expected = std::nullopt,
                         .changes = true,
                         .state = S::UNKNOWN,
                         .reason = "inibuilds_a359_runtime_ini_signs_no_mobile_unconfirmed_value,non_evaluable"},
                        {.name = "missing keeps the generic value",
                         .packet = Json::object(),
                         .signal = "beacon_on",
                         .expected = true,
                         .changes = false,
                         .state = S::UNKNOWN,
                         .reason = ""},
                    });
}

TEST_F(AddonPass, InibuildsTransponderIsWithdrawnOnEveryPacket) {
  Packet packet(obj(R"({"transponder_mode": "TA/RA"})"));
  // The light and sign fields are filled so that the checks at the end can show they were kept.
  // The assignment replaces the whole sample, so the transponder fields have to be set after it.
  sample = generic_sample();
  sample.transponder_mode = "TA/RA";
  sample.transponder_code = 1200;
  diagnostics.set("transponder_ta_ra", SwitchResolution("transponder_ta_ra", S::ON, "generic"));
  // The packet holds a readable "TA/RA" and the sample already carries it, yet both must give way:
  // the withdrawal rests on the aircraft and not on what the packet says.
  apply_inibuilds_a359_runtime_overrides(sample, diagnostics, packet.get, context, "inibuilds_a359", true, tracker);

  EXPECT_EQ(sample.transponder_mode, std::nullopt);
  EXPECT_EQ(sample.transponder_code, 1200);  // no other transponder field is touched
  // The generic entry was replaced in place, and since the packet has no light or sign selector,
  // no further key may appear.
  EXPECT_EQ(diagnostics.keys(), std::vector<std::string>{"transponder_ta_ra"});
  const SwitchResolution& r = entry("transponder_ta_ra");
  EXPECT_EQ(r.state, S::UNKNOWN);
  // The reason alone would read like an ordinary gap in the data. The support value adds that this
  // aircraft offers no usable source for the signal.
  EXPECT_EQ(r.support, "unsupported");
  EXPECT_EQ(r.confidence, C::NONE);
  EXPECT_EQ(r.reason, "inibuilds_a359_transponder_unsupported,missing_current_sample");
  // The seven light and sign signals keep their generic values.
  EXPECT_EQ(sample.beacon_on, true);
  EXPECT_EQ(sample.ped_on, true);
  EXPECT_NE(tracker.tracked_signal("inibuilds_a359", "transponder_ta_ra"), nullptr);
}

TEST_F(AddonPass, FslabsSelectorsAreWithdrawnWhenPresent) {
  // There is no expected value in the row, because a selector of this family can only withdraw the
  // generic reading, whatever it holds.
  struct Row {
    const char* name;
    Json packet;
    std::string_view signal;
    std::string_view reason;
  };
  // The values vary on purpose: 0, 1, 2 and even the text "ON" have the same result, so no
  // decoding takes place. The landing row sets only the right-hand switch, which shows that one of
  // the landing variables is enough to withdraw the signal.
  const std::vector<Row> rows = {
      {"beacon 0", obj(R"({"VC_OVHD_EXTLT_BEACON_SWITCH": 0})"), "beacon_on",
       "fslabs_a321_runtime_beacon_value_table_unconfirmed,non_evaluable"},
      {"beacon text", obj(R"({"L:VC_OVHD_EXTLT_Beacon_Switch": "ON"})"), "beacon_on",
       "fslabs_a321_runtime_beacon_value_table_unconfirmed,non_evaluable"},
      {"landing right only", obj(R"({"VC_OVHD_EXTLT_LAND_R_SWITCH": 2})"), "landing_lights_on",
       "fslabs_a321_runtime_landing_light_value_table_unconfirmed,non_evaluable"},
      {"seatbelts", obj(R"({"FSLABS_A321_SIGNS_SEATBELTS_SWITCH": 1})"), "seatbelt_on",
       "fslabs_a321_runtime_seatbelts_value_table_unconfirmed,non_evaluable"},
      {"no smoking", obj(R"({"fslabs_a321_signs_no_smoking_switch": 1})"), "no_smoking_on",
       "fslabs_a321_runtime_no_smoking_value_table_unconfirmed,non_evaluable"},
      {"nose", obj(R"({"VC_OVHD_EXTLT_NOSE_SWITCH": 1})"), "taxi_lights_on",
       "fslabs_a321_runtime_nose_light_value_table_unconfirmed,non_evaluable"},
      {"strobe", obj(R"({"L:VC_OVHD_EXTLT_Strobe_Switch": 1})"), "strobe_on",
       "fslabs_a321_runtime_strobe_value_table_unconfirmed,non_evaluable"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Packet packet(row.packet);
    core::TelemetrySample s = generic_sample();
    MSFSSwitchDiagnostics d;
    SwitchHealthTracker t;
    apply_fslabs_a321_runtime_overrides(s, d, packet.get, context, "default", true, t);
    // The generic value was true. Keeping it would present a reading as sound although the
    // aircraft's own selector, present in the packet, cannot be interpreted.
    EXPECT_EQ(flag_field(s, row.signal), std::nullopt);
    // One entry exactly: a selector withdraws its own signal and does not drag others along.
    // Unlike the inibuilds_a359 override, this one leaves no transponder entry.
    ASSERT_EQ(d.size(), 1u);
    const SwitchResolution& r = d.at(row.signal);
    EXPECT_EQ(r.state, S::UNKNOWN);
    EXPECT_EQ(r.confidence, C::NONE);
    EXPECT_EQ(r.reason, row.reason);
    EXPECT_EQ(r.note, "FSLabs A321 selector value table not runtime-confirmed yet.");
    EXPECT_NE(t.tracked_signal("fslabs_a321", row.signal), nullptr);
    // Every other light and sign keeps its generic value.
    for (std::string_view other : {"beacon_on", "landing_lights_on", "seatbelt_on", "no_smoking_on"}) {
      // The withdrawn signal was checked above and would fail here, since its field is now empty.
      if (other == row.signal) continue;
      EXPECT_EQ(flag_field(s, other), true) << other;
    }
  }
}

TEST_F(AddonPass, NamedProfileIsTheTrackerKey) {
  // One packet with a variable for each of two overrides, so both calls decide and file a reading.
  Packet packet(obj(R"({"SWITCH_29_A": 0, "LTS_Taxi_Sw_ON": 1})"));
  apply_pmdg777_runtime_no_smoking_override(sample, diagnostics, packet.get, context, "pmdg777", true, tracker);
  // A profile name other than "default" is used as the key exactly as given, even one like
  // "pmdg777_custom" that is not itself a family name.
  apply_pmdg777_runtime_taxi_light_override(sample, diagnostics, packet.get, context, "pmdg777_custom", true, tracker);
  EXPECT_NE(tracker.tracked_signal("pmdg777", "no_smoking_on"), nullptr);
  EXPECT_NE(tracker.tracked_signal("pmdg777_custom", "taxi_lights_on"), nullptr);
  // The taxi reading must not also appear under the family key. The no-smoking reading does exist
  // there, so this shows that the key is chosen per call.
  EXPECT_EQ(tracker.tracked_signal("pmdg777", "taxi_lights_on"), nullptr);
}

// =====================================================================================
// PMDG 777 transported gear

TEST(Pmdg777Generation, NonnegativeWholeNumbersOnly) {
  // A generation is a counter used to tell whether data belongs to the current aircraft, so a
  // value that is not a clear count must give nothing and not an approximate number.
  struct Row {
    const char* name;
    Json value;
    std::optional<std::int64_t> expected;
  };
  // Stricter than the switch decoders: 7.0 and "7" are accepted as 7, but 2.5 is refused and not
  // cut to 2, because a rounded counter could match the wrong generation. Zero is valid and -1 is
  // not. The value 1e19 exceeds the int64 maximum of about 9.22e18 and has to be refused before
  // any cast.
  const std::vector<Row> rows = {
      {"7", 7, 7},       {"7.0", 7.0, 7},       {"text", "7", 7},           {"zero", 0, 0},
      {"-1", -1, {}},    {"2.5", 2.5, {}},      {"NaN", kNaN, {}},          {"inf", kInf, {}},
      {"junk", "x", {}}, {"null", nullptr, {}}, {"beyond int64", 1e19, {}}, {"list", Json::array({1}), {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(nonnegative_generation(&row.value), row.expected);
  }
  EXPECT_EQ(nonnegative_generation(nullptr), std::nullopt);
}

TEST(Pmdg777Lookup, MappingValueCasefold) {
  // The mapping holds "exact" and "EXACT" together, which makes the order of the lookup visible:
  // an exact spelling is preferred to a caseless match.
  const Json m = obj(R"({"Gear Center Position": {"fresh": true}, "exact": null, "EXACT": 1})");
  // Compares addresses, not values. The lookup has to return a pointer to the element inside the
  // mapping, so the mapping must outlive the result.
  EXPECT_EQ(mapping_value_casefold(m, "GEAR CENTER POSITION"), &m.at("Gear Center Position"));
  // Asserted first because the next line reads through the pointer.
  ASSERT_NE(mapping_value_casefold(m, "exact"), nullptr);
  EXPECT_TRUE(mapping_value_casefold(m, "exact")->is_null());  // an exact null is returned as is
  EXPECT_EQ(mapping_value_casefold(m, "missing"), nullptr);
  // A value that is not an object has no keys and gives the same null result as a missing key, so
  // callers need no type check of their own.
  EXPECT_EQ(mapping_value_casefold(Json::array(), "exact"), nullptr);
}

TEST(Pmdg777Lifecycle, IdentityAndFieldFreshness) {
  struct Row {
    const char* name;
    Json packet;
    // Status of the packet's identity as a whole. When it is not usable, the row's field status
    // repeats it, because no field can be trusted to belong to the current aircraft.
    std::string_view identity;
    std::string_view field;  // of "GEAR CENTER POSITION"
  };
  // Identity comes first: "  LOADING " is trimmed and lower-cased, and makes every field
  // identity_not_fresh. Then peer generations are compared as numbers, so "3" matches 3, while
  // 2.5, -1 or "three" counts as a mismatch and a null peer is skipped. Last comes the field's own
  // record. Only a real false for fresh means stale, so 0 passes. A source generation of 4 against
  // the packet's 5 is a mismatch, but without a packet value to compare with, the pair is skipped.
  const std::vector<Row> rows = {
      {"empty packet", Json::object(), "current_packet", "fresh"},
      {"refresh loading with case and blanks", obj(R"({"aircraft_identity_refresh_state": "  LOADING "})"),
       "identity_not_fresh", "identity_not_fresh"},
      {"refresh done", obj(R"({"aircraft_identity_refresh_state": "ready", "aircraft_identity_generation": 3})"),
       "current_generation", "fresh"},
      {"refresh state of another kind", obj(R"({"aircraft_identity_refresh_state": 1})"), "current_packet", "fresh"},
      {"hint generation as text", obj(R"({"aircraft_identity_generation": 3, "runtime_adapter_hint_generation": "3"})"),
       "current_generation", "fresh"},
      {"hint generation 2.5", obj(R"({"aircraft_identity_generation": 3, "runtime_adapter_hint_generation": 2.5})"),
       "generation_mismatch", "generation_mismatch"},
      {"source generation -1", obj(R"({"aircraft_identity_generation": 3, "aircraft_identity_source_generation": -1})"),
       "generation_mismatch", "generation_mismatch"},
      {"connector hint differs", obj(R"({"aircraft_identity_generation": 3, "connector_adapter_hint_generation": 4})"),
       "generation_mismatch", "generation_mismatch"},
      {"null peers are skipped",
       obj(R"({"aircraft_identity_generation": 3, "connector_adapter_hint_generation": null})"), "current_generation",
       "fresh"},
      {"unreadable identity generation", obj(R"({"aircraft_identity_generation": "three"})"), "generation_mismatch",
       "generation_mismatch"},
      {"freshness map of another kind", obj(R"({"_field_freshness": ["GEAR CENTER POSITION"]})"), "current_packet",
       "fresh"},
      {"record of another kind", obj(R"({"_field_freshness": {"GEAR CENTER POSITION": "stale"}})"), "current_packet",
       "fresh"},
      {"fresh false", obj(R"({"_field_freshness": {"GEAR CENTER POSITION": {"fresh": false}}})"), "current_packet",
       "stale"},
      {"fresh 0 is not false", obj(R"({"_field_freshness": {"GEAR CENTER POSITION": {"fresh": 0}}})"), "current_packet",
       "fresh"},
      {"freshness word", obj(R"({"_field_freshness": {"gear center position": {"freshness": "  Stale_expired"}}})"),
       "current_packet", "stale"},
      {"current generation false",
       obj(R"({"_field_freshness": {"GEAR CENTER POSITION": {"current_generation": false}}})"), "current_packet",
       "stale"},
      {"generation mismatch flag reads stale",
       obj(R"({"_field_freshness": {"GEAR CENTER POSITION": {"generation_mismatch": "yes"}}})"), "current_packet",
       "stale"},
      {"source generation differs",
       obj(R"({"connector_source_generation": 5, "_field_freshness": {"GEAR CENTER POSITION": {"source_generation": 4}}})"),
       "current_packet", "generation_mismatch"},
      {"subscription generation unreadable",
       obj(R"({"connector_source_generation": 5, "_field_freshness": {"GEAR CENTER POSITION": {"subscription_generation": "x"}}})"),
       "current_packet", "generation_mismatch"},
      {"packet key absent skips the pair",
       obj(R"({"_field_freshness": {"GEAR CENTER POSITION": {"source_generation": 4}}})"), "current_packet", "fresh"},
      {"matching generations",
       obj(R"({"aircraft_identity_generation": 2, "runtime_adapter_hint_generation": 2, "connector_source_generation": 9,
               "_field_freshness": {"GEAR CENTER POSITION": {"fresh": true, "source_generation": 9.0,
               "aircraft_identity_generation": "2", "profile_generation": 2}}})"),
       "current_generation", "fresh"},
      {"record identity generation differs", obj(R"({"aircraft_identity_generation": 2,
               "_field_freshness": {"GEAR CENTER POSITION": {"aircraft_identity_generation": 1}}})"),
       "current_generation", "generation_mismatch"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Both functions take the raw packet, not the caseless reader, because they also look into the
    // nested freshness records. Field names are still matched without regard to case, as the row
    // "freshness word" shows.
    EXPECT_EQ(pmdg777_identity_generation_status(row.packet), row.identity);
    EXPECT_EQ(pmdg777_field_lifecycle_status(row.packet, "GEAR CENTER POSITION"), row.field);
  }
}

TEST(Pmdg777Components, LegAndHandleReadings) {
  // Legs and handle get separate row types because their results differ: a leg gives a ratio, the
  // handle gives a yes or no.
  struct LegRow {
    const char* name;
    Json value;  // discarded: key absent
    std::optional<double> ratio;
    std::string_view status;
  };
  // A leg is a percentage from 0 to 100, both ends included, and is returned as a ratio, so "50"
  // gives 0.5. Values just outside, 100.5 and -0.1, are refused and not clamped. A boolean is
  // refused too, since true read as 1 percent would look like a leg that is almost up. A null
  // counts as missing here.
  const std::vector<LegRow> legs = {
      {"100", 100, 1.0, "fresh"},       {"0", 0, 0.0, "fresh"},
      {"text 50", "50", 0.5, "fresh"},  {"boolean", true, {}, "invalid"},
      {"100.5", 100.5, {}, "invalid"},  {"-0.1", -0.1, {}, "invalid"},
      {"NaN", kNaN, {}, "invalid"},     {"nan text", "nan", {}, "invalid"},
      {"huge", 1e308, {}, "invalid"},   {"list", Json::array({50}), {}, "invalid"},
      {"null", nullptr, {}, "missing"}, {"absent", Json(Json::value_t::discarded), {}, "missing"},
  };
  for (const LegRow& row : legs) {
    SCOPED_TRACE(row.name);
    Json raw = Json::object();
    // A discarded value marks "leave the key out". JSON null cannot serve for that, because null
    // and absent are separate cases in these tables.
    if (!row.value.is_discarded()) raw["GEAR CENTER POSITION"] = row.value;
    const Packet packet(raw);
    const PMDG777GearComponent c = pmdg777_gear_component(packet.get, "GEAR CENTER POSITION");
    EXPECT_EQ(c.ratio, row.ratio);
    EXPECT_EQ(c.status, row.status);
    // A kept raw value goes with every status except missing, so a refused reading can still be
    // shown as evidence. For a null leg the pointer has to be empty as well, although the key is
    // in the packet.
    EXPECT_EQ(c.raw_value == nullptr, row.status == "missing");
  }
  {
    // A bad value reads invalid whatever its freshness; a good one takes the field status.
    const Json raw = obj(R"({"gear center position": 200, "gear left position": 40,
                             "_field_freshness": {"GEAR LEFT POSITION": {"fresh": false}}})");
    const Packet packet(raw);
    EXPECT_EQ(pmdg777_gear_component(packet.get, "GEAR CENTER POSITION").status, "invalid");
    // The left leg is a valid 40 percent but marked as not fresh. The ratio is withheld, so no
    // later step can use it by mistake, while the raw 40 remains available. The record uses
    // upper-case spelling and the packet lower-case, so this also crosses the caseless match.
    const PMDG777GearComponent left = pmdg777_gear_component(packet.get, "GEAR LEFT POSITION");
    EXPECT_EQ(left.status, "stale");
    EXPECT_EQ(left.ratio, std::nullopt);
    // Stops before the dereference below if the raw value was lost.
    ASSERT_NE(left.raw_value, nullptr);
    EXPECT_EQ(*left.raw_value, 40);
  }

  // Handle readings are a yes or no with a status; an empty optional means the position could not
  // be decided, not that the handle is up.
  struct HandleRow {
    const char* name;
    Json value;
    std::optional<bool> down;
    std::string_view status;
  };
  // Differs from the legs in two ways: booleans are accepted, and a null is invalid instead of
  // missing. Fractions are not cut, so 0.5 is refused and not taken as up, and 2 is refused as
  // well.
  const std::vector<HandleRow> handles = {
      {"1.0", 1.0, true, "fresh"},
      {"0", 0, false, "fresh"},
      {"true", true, true, "fresh"},
      {"false", false, false, "fresh"},
      {"text 1", "1", true, "fresh"},
      {"0.5", 0.5, {}, "invalid"},
      {"null is invalid", nullptr, {}, "invalid"},
      {"NaN", kNaN, {}, "invalid"},
      {"2", 2, {}, "invalid"},
      {"absent", Json(Json::value_t::discarded), {}, "missing"},
  };
  for (const HandleRow& row : handles) {
    SCOPED_TRACE(row.name);
    Json raw = Json::object();
    if (!row.value.is_discarded()) raw["GEAR HANDLE POSITION"] = row.value;
    const Packet packet(raw);
    // Only the packet is passed, since the handle's variable name is fixed inside the function,
    // unlike the leg reader, which is told which leg to read.
    const PMDG777GearHandle h = pmdg777_gear_handle_command(packet.get);
    EXPECT_EQ(h.handle_down, row.down);
    EXPECT_EQ(h.status, row.status);
  }
}

// Builds a packet with the three legs in percent. A discarded argument leaves its key out, which
// is how a test makes one leg missing while the others stay present.
Json gear_packet(const Json& nose, const Json& left, const Json& right) {
  Json p = Json::object();
  if (!nose.is_discarded()) p["GEAR CENTER POSITION"] = nose;
  if (!left.is_discarded()) p["GEAR LEFT POSITION"] = left;
  if (!right.is_discarded()) p["GEAR RIGHT POSITION"] = right;
  return p;
}

// The marker for "no such key" in gear_packet. Test for it with is_discarded, because it is a
// special kind of value and not a JSON null.
const Json kAbsent(Json::value_t::discarded);

TEST_F(AddonPass, Pmdg777TransportDerivesGearFromTheThreeLegs) {
  // Rows state the three sample fields, the graded gear_down entry and the freshness of the
  // derived evidence. None of the packets has a gear handle, so disagreement here comes only from
  // the spread between the legs.
  struct Row {
    const char* name;
    Json packet;
    std::optional<bool> gear_down;
    std::optional<bool> in_transit;
    std::optional<bool> disagreement;
    S state;
    std::string_view support;
    C confidence;
    std::string_view reason;
    // Shared by the three derived records. With usable legs it is "dependency_bound"; otherwise it
    // is the status of the first leg that is not fresh, in the order nose, left, right.
    std::string_view derived_freshness;
  };
  // Legs count as down from 0.99 and as up to 0.01; anything between is in transit. So 100, 0, 100
  // is mixed but not in transit, and 50, 50, 50 is in transit without disagreement. Disagreement
  // needs a spread above 0.1: 100 against 90 is exactly 0.1 and passes, 100 against 89.9 does not.
  // One unusable leg empties all three results. When legs fail differently, a generation mismatch
  // outranks stale in the reason, while the freshness still shows the first leg's stale.
  const std::vector<Row> rows = {
      {.name = "all down",
       .packet = gear_packet(100, 100, 100),
       .gear_down = true,
       .in_transit = false,
       .disagreement = false,
       .state = S::ON,
       .support = "supported",
       .confidence = C::HIGH,
       .reason = "pmdg777_actual_gear_positions_down",
       .derived_freshness = "dependency_bound"},
      {.name = "0.99 counts as down",
       .packet = gear_packet(100, 100, 99),
       .gear_down = true,
       .in_transit = false,
       .disagreement = false,
       .state = S::ON,
       .support = "supported",
       .confidence = C::HIGH,
       .reason = "pmdg777_actual_gear_positions_down",
       .derived_freshness = "dependency_bound"},
      {.name = "0.01 counts as up",
       .packet = gear_packet(0, 0, 1),
       .gear_down = false,
       .in_transit = false,
       .disagreement = false,
       .state = S::OFF,
       .support = "supported",
       .confidence = C::HIGH,
       .reason = "pmdg777_actual_gear_positions_up",
       .derived_freshness = "dependency_bound"},
      {.name = "mixed",
       .packet = gear_packet(100, 0, 100),
       .gear_down = std::nullopt,
       .in_transit = false,
       .disagreement = true,
       .state = S::UNKNOWN,
       .support = "supported",
       .confidence = C::NONE,
       .reason = "pmdg777_actual_gear_positions_transition_or_mixed",
       .derived_freshness = "dependency_bound"},
      {.name = "moving together",
       .packet = gear_packet(50, 50, 50),
       .gear_down = std::nullopt,
       .in_transit = true,
       .disagreement = false,
       .state = S::UNKNOWN,
       .support = "supported",
       .confidence = C::NONE,
       .reason = "pmdg777_actual_gear_positions_transition_or_mixed",
       .derived_freshness = "dependency_bound"},
      {.name = "spread of 0.1 is no disagreement",
       .packet = gear_packet(100, 100, 90),
       .gear_down = std::nullopt,
       .in_transit = true,
       .disagreement = false,
       .state = S::UNKNOWN,
       .support = "supported",
       .confidence = C::NONE,
       .reason = "pmdg777_actual_gear_positions_transition_or_mixed",
       .derived_freshness = "dependency_bound"},
      {.name = "spread above 0.1",
       .packet = gear_packet(100, 100, 89.9),
       .gear_down = std::nullopt,
       .in_transit = true,
       .disagreement = true,
       .state = S::UNKNOWN,
       .support = "supported",
       .confidence = C::NONE,
       .reason = "pmdg777_actual_gear_positions_transition_or_mixed",
       .derived_freshness = "dependency_bound"},
      {.name = "two fresh, one missing",
       .packet = gear_packet(100, 100, kAbsent),
       .gear_down = std::nullopt,
       .in_transit = std::nullopt,
       .disagreement = std::nullopt,
       .state = S::UNKNOWN,
       .support = "unavailable",
       .confidence = C::NONE,
       .reason = "pmdg777_actual_gear_positions_partial",
       .derived_freshness = "missing"},
      {.name = "one invalid",
       .packet = gear_packet(100, true, 100),
       .gear_down = std::nullopt,
       .in_transit = std::nullopt,
       .disagreement = std::nullopt,
       .state = S::UNKNOWN,
       .support = "unavailable",
       .confidence = C::NONE,
       .reason = "pmdg777_actual_gear_positions_invalid",
       .derived_freshness = "invalid"},
      {.name = "nothing",
       .packet = Json::object(),
       .gear_down = std::nullopt,
       .in_transit = std::nullopt,
       .disagreement = std::nullopt,
       .state = S::UNKNOWN,
       .support = "unavailable",
       .confidence = C::NONE,
       .reason = "pmdg777_actual_gear_positions_missing",
       .derived_freshness = "missing"},
      {.name = "stale and mismatch: mismatch reason, first status as freshness",
       .packet =
           with(with(gear_packet(100, 100, 100), "connector_source_generation", 5), "_field_freshness",
                obj(R"({"GEAR CENTER POSITION": {"fresh": false}, "GEAR RIGHT POSITION": {"source_generation": 4}})")),
       .gear_down = std::nullopt,
       .in_transit = std::nullopt,
       .disagreement = std::nullopt,
       .state = S::UNKNOWN,
       .support = "unavailable",
       .confidence = C::NONE,
       .reason = "pmdg777_actual_gear_positions_generation_mismatch",
       .derived_freshness = "stale"},
      {.name = "identity refreshing",
       .packet = with(gear_packet(100, 100, 100), "aircraft_identity_refresh_state", " Loading "),
       .gear_down = std::nullopt,
       .in_transit = std::nullopt,
       .disagreement = std::nullopt,
       .state = S::UNKNOWN,
       .support = "unavailable",
       .confidence = C::NONE,
       .reason = "pmdg777_actual_gear_positions_identity_not_fresh",
       .derived_freshness = "identity_not_fresh"},
      {.name = "lower-case keys",
       .packet = obj(R"({"gear center position": 0, "gear left position": 0, "gear right position": 0})"),
       .gear_down = false,
       .in_transit = false,
       .disagreement = false,
       .state = S::OFF,
       .support = "supported",
       .confidence = C::HIGH,
       .reason = "pmdg777_actual_gear_positions_up",
       .derived_freshness = "dependency_bound"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Packet packet(row.packet);
    core::TelemetrySample s{"msfs", 100.0};
    s.gear_down = false;  // a generic value the transport must replace
    MSFSSwitchDiagnostics d;
    apply_pmdg777_transport_adapter(s, d, packet.get, true);
    EXPECT_EQ(s.gear_down, row.gear_down);
    EXPECT_EQ(s.gear_in_transit, row.in_transit);
    EXPECT_EQ(s.gear_disagreement, row.disagreement);
    const SwitchResolution& r = d.at("gear_down");
    EXPECT_EQ(r.state, row.state);
    // The source names the leg positions even when the state is UNKNOWN, as long as all three legs
    // were usable. It becomes "unknown" only when the input itself was unavailable.
    EXPECT_EQ(r.source, row.support == "supported" ? "simconnect_actual_gear_positions" : "unknown");
    EXPECT_EQ(r.support, row.support);
    EXPECT_EQ(r.confidence, row.confidence);
    EXPECT_EQ(r.reason, row.reason);
    // The same note is expected in good and bad rows because no handle is present. Its text
    // changes only when a handle contradicts settled legs, which the next test covers.
    EXPECT_EQ(r.note, "GEAR HANDLE POSITION is command/diagnostic evidence only.");
    ASSERT_TRUE(s.common_sensor_evidence.has_value());
    const Json evidence = s.common_sensor_evidence.to_json();
    for (const char* key : {"all_gear_down", "gear_in_transit", "gear_disagreement"}) {
      EXPECT_EQ(evidence.at(key).at("freshness"), row.derived_freshness) << key;
    }
    EXPECT_EQ(evidence.at("all_gear_down").at("reason"), row.reason);
    // An undecided disagreement is reported as no conflict, since missing legs are not evidence of
    // one.
    EXPECT_EQ(evidence.at("all_gear_down").at("conflict"), row.disagreement.value_or(false));
    // The condition asks whether the optional holds a value, not whether it is true. Legs that are
    // all down give in_transit false and still earn "medium"; only an undecided result gives
    // "none".
    EXPECT_EQ(evidence.at("gear_in_transit").at("confidence"), row.in_transit ? "medium" : "none");
  }
}

TEST_F(AddonPass, Pmdg777TransportWritesItsEvidenceRecords) {
  // The right leg is given as text so that its record can show both forms, the raw "100" and the
  // decoded 1.0. The handle reads up while the legs read down, which sets up the contradiction
  // checked below.
  Packet packet(with(gear_packet(100, 100, "100"), "GEAR HANDLE POSITION", 0.0));
  // Two earlier entries with different fates: wow_nose belongs to something else and has to
  // survive, while gear_position_nose has an old value that must be overwritten.
  sample.common_sensor_evidence = obj(R"({"wow_nose": {"reason": "kept"}, "gear_position_nose": {"reason": "old"}})");
  apply_pmdg777_transport_adapter(sample, diagnostics, packet.get, true);

  // Handle up against all legs down: a settled mismatch, diagnostic only.
  EXPECT_EQ(sample.gear_down, true);
  // The legs have no spread at all, so this true comes only from the handle. It counts because the
  // legs have settled; the reason text in the evidence calls it a settled handle mismatch.
  EXPECT_EQ(sample.gear_disagreement, true);
  EXPECT_EQ(diagnostics.at("gear_down").note,
            "GEAR HANDLE POSITION disagrees with actual gear positions and remains diagnostic only.");
  // The contradiction does not weaken the result: the state stays ON because actual positions
  // outrank the commanded one.
  EXPECT_EQ(diagnostics.at("gear_down").state, S::ON);

  const Json evidence = sample.common_sensor_evidence.to_json();
  std::vector<std::string> keys;
  // Collects the keys in stored order. The mapping keeps insertion order, so an overwritten entry
  // stays where it was and new ones are appended.
  for (const auto& [key, value] : evidence.items()) keys.push_back(key);
  // Existing entries keep their place; the new ones follow in order.
  EXPECT_EQ(keys, (std::vector<std::string>{"wow_nose", "gear_position_nose", "gear_position_left",
                                            "gear_position_right", "all_gear_down", "gear_in_transit",
                                            "gear_disagreement", "gear_handle_down_common"}));
  EXPECT_EQ(evidence.at("wow_nose"), obj(R"({"reason": "kept"})"));

  // Comparing the dumped text fixes more than the values: key order and number form count too, so
  // 1.0 must not become 1. The raw candidate keeps the value as sent next to its decoded ratio.
  // The index is 2 for the right leg, with the nose at 0.
  EXPECT_EQ(evidence.at("gear_position_right").dump(),
            R"({"selected_source":"GEAR RIGHT POSITION","source_kind":"simconnect_simvar","support":"supported",)"
            R"("confidence":"high","freshness":"fresh","reason":"pmdg777_actual_gear_percent","fallback":null,)"
            R"("conflict":false,"raw_candidates":[{"source":"GEAR RIGHT POSITION","present":true,"value":"100",)"
            R"("decoded":1.0,"freshness":"fresh"}],"profile":"pmdg777","gear_index":2})");
  // The conflict flag is false although sample.gear_disagreement is true. This record follows only
  // the spread between the legs, which is zero here, so the handle's contradiction does not show
  // in it. Its candidates list decoded ratios under "value", not the raw packet values.
  EXPECT_EQ(evidence.at("all_gear_down").dump(),
            R"({"selected_source":"derived.actual_gear_positions","source_kind":"derived_actual_positions",)"
            R"("support":"supported","confidence":"high","freshness":"dependency_bound",)"
            R"("reason":"pmdg777_actual_gear_positions_down","fallback":null,"conflict":false,"raw_candidates":[)"
            R"({"source":"GEAR CENTER POSITION","value":1.0,"status":"fresh"},)"
            R"({"source":"GEAR LEFT POSITION","value":1.0,"status":"fresh"},)"
            R"({"source":"GEAR RIGHT POSITION","value":1.0,"status":"fresh"}],"profile":"pmdg777"})");
  // Same candidates as the record before, but with confidence "medium", because being in transit
  // is inferred from the ratios and is not reported by the simulator.
  EXPECT_EQ(evidence.at("gear_in_transit").dump(),
            R"({"selected_source":"derived.actual_gear_positions","source_kind":"derived_actual_positions",)"
            R"("support":"supported","confidence":"medium","freshness":"dependency_bound",)"
            R"("reason":"derived_from_actual_gear_ratios","fallback":null,"conflict":false,"raw_candidates":[)"
            R"({"source":"GEAR CENTER POSITION","value":1.0,"status":"fresh"},)"
            R"({"source":"GEAR LEFT POSITION","value":1.0,"status":"fresh"},)"
            R"({"source":"GEAR RIGHT POSITION","value":1.0,"status":"fresh"}],"profile":"pmdg777"})");
  // The handle took part in this result, so the selected source names it and it follows the legs
  // as a fourth candidate. This is the derived record in which the mismatch appears as a conflict.
  EXPECT_EQ(evidence.at("gear_disagreement").dump(),
            R"({"selected_source":"derived.actual_gear_positions_and_handle","source_kind":"derived_actual_positions",)"
            R"("support":"supported","confidence":"medium","freshness":"dependency_bound",)"
            R"("reason":"derived_from_component_spread_and_settled_handle_mismatch","fallback":null,"conflict":true,)"
            R"("raw_candidates":[{"source":"GEAR CENTER POSITION","value":1.0,"status":"fresh"},)"
            R"({"source":"GEAR LEFT POSITION","value":1.0,"status":"fresh"},)"
            R"({"source":"GEAR RIGHT POSITION","value":1.0,"status":"fresh"},)"
            R"({"source":"GEAR HANDLE POSITION","value":false,"status":"fresh"}],"profile":"pmdg777"})");
  // The handle gets a record of its own, of kind "cockpit_command", whose reason says that it is
  // not an actual position. It shows the raw 0.0 beside the decoded false and repeats the
  // conflict.
  EXPECT_EQ(evidence.at("gear_handle_down_common").dump(),
            R"({"selected_source":"GEAR HANDLE POSITION","source_kind":"cockpit_command","support":"supported",)"
            R"("confidence":"high","freshness":"fresh","reason":"diagnostics_only_command_not_actual_position",)"
            R"("fallback":null,"conflict":true,"raw_candidates":[{"source":"GEAR HANDLE POSITION","present":true,)"
            R"("value":0.0,"decoded":false,"freshness":"fresh"}],"profile":"pmdg777"})");
}

TEST_F(AddonPass, Pmdg777TransportRecordsUnavailableLegsAndHandle) {
  // Each input fails or passes in its own way: nose absent, left out of range at 150, right good,
  // handle present but null.
  Packet packet(with(gear_packet(kAbsent, 150, 100), "GEAR HANDLE POSITION", nullptr));
  apply_pmdg777_transport_adapter(sample, diagnostics, packet.get, true);
  EXPECT_EQ(sample.gear_position_nose, std::nullopt);
  EXPECT_EQ(sample.gear_position_left, std::nullopt);
  // A good leg still reaches the sample by itself. Only the combined results need all three legs,
  // so one bad leg does not hide the others.
  EXPECT_EQ(sample.gear_position_right, 1.0);

  const Json evidence = sample.common_sensor_evidence.to_json();
  // Three legs, three derived results and the handle. Records are written for unavailable inputs
  // too, so a reader can tell why a value is absent.
  ASSERT_EQ(evidence.size(), 7u);  // exactly the seven records on a sample without evidence
  // The record for an absent leg has the same shape as a good one, with nulls in place of values
  // and present set to false, so consumers need no special case for missing keys.
  EXPECT_EQ(evidence.at("gear_position_nose").dump(),
            R"({"selected_source":null,"source_kind":"simconnect_simvar","support":"unavailable",)"
            R"("confidence":"none","freshness":"missing","reason":"pmdg777_actual_gear_missing","fallback":null,)"
            R"("conflict":false,"raw_candidates":[{"source":"GEAR CENTER POSITION","present":false,"value":null,)"
            R"("decoded":null,"freshness":"missing"}],"profile":"pmdg777","gear_index":0})");
  EXPECT_EQ(evidence.at("gear_position_left").at("reason"), "pmdg777_actual_gear_invalid");
  // The refused 150 is kept as sent and marked as present, which separates a bad reading from no
  // reading.
  EXPECT_EQ(evidence.at("gear_position_left").at("raw_candidates")[0].at("value"), 150);
  EXPECT_EQ(evidence.at("gear_position_left").at("raw_candidates")[0].at("present"), true);
  // A reference into the local evidence copy, which stays alive until the end of the test.
  const Json& disagreement = evidence.at("gear_disagreement");
  EXPECT_TRUE(disagreement.at("selected_source").is_null());
  EXPECT_EQ(disagreement.at("support"), "unavailable");
  // The nose is missing and the left leg invalid. The first leg in order decides, so the derived
  // freshness is "missing" and not "invalid".
  EXPECT_EQ(disagreement.at("freshness"), "missing");
  const Json& handle = evidence.at("gear_handle_down_common");
  EXPECT_TRUE(handle.at("selected_source").is_null());
  EXPECT_EQ(handle.at("freshness"), "invalid");
  EXPECT_EQ(handle.at("raw_candidates")[0].at("present"), true);  // a null handle is present, not missing
  EXPECT_TRUE(evidence.at("all_gear_down").at("selected_source").is_null());
}

TEST_F(AddonPass, Pmdg777TransportWithoutHandleSelectsPositionsOnly) {
  // All legs up and no handle key: the legs are usable, so only the handle's part of the evidence
  // can differ from a full packet.
  Packet packet(gear_packet(0, 0, 0));
  apply_pmdg777_transport_adapter(sample, diagnostics, packet.get, true);
  const Json evidence = sample.common_sensor_evidence.to_json();
  // Without a usable handle the source name drops its "_and_handle" ending, so the record does not
  // claim evidence that played no part.
  EXPECT_EQ(evidence.at("gear_disagreement").at("selected_source"), "derived.actual_gear_positions");
  EXPECT_EQ(evidence.at("gear_handle_down_common").at("freshness"), "missing");
  EXPECT_EQ(evidence.at("gear_handle_down_common").at("raw_candidates")[0].at("present"), false);
  // A missing handle is no contradiction. The result is a definite false, not empty, because the
  // legs alone are enough to decide it.
  EXPECT_EQ(sample.gear_disagreement, false);
}

TEST_F(AddonPass, Pmdg777TransportWithdrawsSpoilers) {
  // The packet claims armed spoilers under two spellings. Neither may have an effect, as this
  // aircraft has no confirmed spoiler source on this path.
  Packet packet(obj(R"({"SPOILERS ARMED": 1, "spoilers_armed": true})"));
  // Every spoiler field gets a value first, so an empty field afterwards proves a withdrawal. A
  // new spoiler field on the sample should be seeded here and checked below, or a value left
  // standing would go unnoticed.
  sample.spoilers_armed = true;
  sample.spoilers_deployed = false;
  sample.speedbrake_handle_ratio = 0.5;
  sample.spoilers_deployed_ratio = 0.2;
  sample.ground_spoilers_deployed = true;
  sample.spoiler_inner_deg = std::vector<std::optional<double>>{1.0, 2.0};
  sample.spoiler_middle_deg = std::vector<std::optional<double>>{1.0, 2.0};
  sample.spoiler_roll_deg = std::vector<std::optional<double>>{1.0, 2.0};
  sample.spoiler_asymmetry = false;
  sample.speedbrake_armed_status = "armed";
  diagnostics.set("spoilers_armed", SwitchResolution("spoilers_armed", S::ON, "generic"));
  apply_pmdg777_transport_adapter(sample, diagnostics, packet.get, true);

  EXPECT_EQ(sample.spoilers_armed, std::nullopt);
  EXPECT_EQ(sample.spoilers_deployed, std::nullopt);
  EXPECT_EQ(sample.speedbrake_handle_ratio, std::nullopt);
  EXPECT_EQ(sample.spoilers_deployed_ratio, std::nullopt);
  EXPECT_EQ(sample.ground_spoilers_deployed, std::nullopt);
  EXPECT_EQ(sample.spoiler_inner_deg, std::nullopt);
  EXPECT_EQ(sample.spoiler_middle_deg, std::nullopt);
  EXPECT_EQ(sample.spoiler_roll_deg, std::nullopt);
  EXPECT_EQ(sample.spoiler_asymmetry, std::nullopt);
  // The one spoiler field that is not emptied: it is a status text and says "unsupported", which
  // keeps a missing source apart from a reading not yet received.
  EXPECT_EQ(sample.speedbrake_armed_status, "unsupported");
  // The seeded spoilers_armed entry keeps its first place when it is replaced, and the two new
  // entries follow in the order they were written. The gear entry appears although the packet has
  // no legs, because an unavailable gear is graded too.
  EXPECT_EQ(diagnostics.keys(), (std::vector<std::string>{"spoilers_armed", "gear_down", "spoilers_deployed"}));
  for (const char* signal : {"spoilers_armed", "spoilers_deployed"}) {
    // Compares complete entries, note included. Both signals must give the same explanation and
    // differ only in their signal name.
    EXPECT_EQ(diagnostics.at(signal),
              SwitchResolution(signal, S::UNKNOWN, "unknown", "unsupported", C::NONE,
                               "pmdg777_transport_spoilers_unavailable",
                               "Bundled MSFS connector has no confirmed PMDG 777 spoiler source; synthetic payload "
                               "aliases are diagnostic-only and ignored."));
  }
}

TEST_F(AddonPass, Pmdg777TransportStartsOverWhenEvidenceIsNotAMapping) {
  Packet packet(gear_packet(100, 100, 100));
  // An array cannot take named records. The adapter has to replace it with a new mapping instead
  // of failing on it or appending to it.
  sample.common_sensor_evidence = Json::array({1, 2});
  apply_pmdg777_transport_adapter(sample, diagnostics, packet.get, true);
  // Asserted before the count, because the size of an array would be counted just as well and
  // prove nothing about the kind of container.
  ASSERT_TRUE(sample.common_sensor_evidence.to_json().is_object());
  // The same seven records as on a sample without evidence, so nothing of the earlier array was
  // carried over.
  EXPECT_EQ(sample.common_sensor_evidence.to_json().size(), 7u);
}

}  // namespace
}  // namespace flyvane_v2::adapters
