/*
 * Tests how an aircraft identity is built from X-Plane data: bytes are decoded to text, the texts
 * are validated and fingerprinted, and a tracker turns repeated samples into a stable identity.
 * The tracker needs two matching samples before it trusts an identity, and two matching foreign
 * samples before it confirms a reload and moves its generations on. Rejected samples drop the
 * pending candidate, while an already stable identity can survive them. Tracker tests run on a
 * fake clock that advances one second per reading, so their times are exact. The final tests
 * compare a reused observation, and inputs named by a version, with plain calls on a second
 * tracker fed the same samples.
 */
#include "flyvane_v2/core/detection/xplane_aircraft_identity.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/detection/xplane_aircraft_identity_detail.hpp"
#include "support/json.hpp"
#include "support/time.hpp"

namespace flyvane_v2::core {
namespace {

using test::parse_json;

using pyjson::dumps;

// ------------------------------------------------------------------ decoding

[[nodiscard]] std::string decode_text(const IndexedStringDecode& d) {
  // An absent value prints as none and an empty one as '', because a failed decode and an empty
  // string are different outcomes. The consumed indices come last, showing how far the decoder
  // read.
  std::string out = d.reason + " value=" + (d.value ? "'" + *d.value + "'" : "none") +
                    " complete=" + (d.complete ? "1" : "0") + " terminated=" + (d.terminated ? "1" : "0") + " consumed=";
  for (const auto i : d.consumed_indices) out += std::to_string(i) + ",";
  return out;
}

// Guards the main hazard of element-wise strings: an element that has not arrived must not be
// taken for the closing zero, or a partial text would pass as complete.
TEST(XPlaneIdentityDecodeTest, IndexedStringsDecodeWithoutReadingGapsAsTerminators) {
  struct Row {
    const char* name;
    const char* elements;  // JSON object: index -> element
    // A double, so that the table can hold a fractional width such as 1.9.
    double width;
    const char* expected;
  };
  // Numbers are rounded half to even before the range check: 65.5 and 66.5 both become 66, -0.5
  // becomes 0 and ends the text, while -0.6 becomes -1 and 255.5 becomes 256, both invalid. The
  // terminator's index counts as consumed, an invalid element's does not. Elements after the
  // terminator are not looked at, so "junk" at index 6 does no harm. Byte sequences that are not
  // valid UTF-8 are dropped without failing the decode, and a width of zero or less gives a
  // complete empty text.
  const Row rows[] = {
      {"empty mapping", "{}", 8, "missing_byte value=none complete=0 terminated=0 consumed="},
      {"terminated B738", R"({"0":66,"1":55,"2":51,"3":56,"4":0,"6":"junk"})", 8,
       "null_terminated value='B738' complete=1 terminated=1 consumed=0,1,2,3,4,"},
      {"zero first", R"({"0":0})", 8, "null_terminated value='' complete=1 terminated=1 consumed=0,"},
      {"full width", R"({"0":65,"1":66,"2":67,"3":68,"4":69,"5":70,"6":71,"7":72})", 8,
       "fixed_width_complete value='ABCDEFGH' complete=1 terminated=0 consumed=0,1,2,3,4,5,6,7,"},
      {"null element is missing", R"({"0":65,"1":null,"2":0})", 8,
       "missing_byte value=none complete=0 terminated=0 consumed=0,"},
      {"gap before later elements", R"({"0":65,"1":65,"2":65,"4":0,"5":0,"6":0,"7":0})", 8,
       "missing_byte value=none complete=0 terminated=0 consumed=0,1,2,"},
      {"half to even", R"({"0":65.4,"1":65.5,"2":66.5,"3":0.5})", 8,
       "null_terminated value='ABB' complete=1 terminated=1 consumed=0,1,2,3,"},
      {"minus half ends", R"({"0":65,"1":-0.5})", 8, "null_terminated value='A' complete=1 terminated=1 consumed=0,1,"},
      {"0.4 ends", R"({"0":65,"1":0.4})", 8, "null_terminated value='A' complete=1 terminated=1 consumed=0,1,"},
      {"minus 0.6 invalid", R"({"0":65,"1":-0.6})", 8, "invalid_byte value=none complete=0 terminated=0 consumed=0,"},
      {"255.4 is a byte", R"({"0":255.4})", 1, "fixed_width_complete value='' complete=1 terminated=0 consumed=0,"},
      {"255.5 invalid", R"({"0":255.5})", 1, "invalid_byte value=none complete=0 terminated=0 consumed="},
      {"number text", R"({"0":"65","1":" 66 ","2":true})", 3,
       "fixed_width_complete value='AB\x01' complete=1 terminated=0 consumed=0,1,2,"},
      {"junk text", R"({"0":65,"1":"x"})", 8, "invalid_byte value=none complete=0 terminated=0 consumed=0,"},
      {"nan text", R"({"0":65,"1":"nan"})", 8, "invalid_byte value=none complete=0 terminated=0 consumed=0,"},
      {"infinity", R"({"0":65,"1":1e400})", 8, "invalid_byte value=none complete=0 terminated=0 consumed=0,"},
      {"invalid UTF-8 dropped", R"({"0":195,"1":40})", 2,
       "fixed_width_complete value='(' complete=1 terminated=0 consumed=0,1,"},
      {"character cut by the width", R"({"0":65,"1":195})", 2,
       "fixed_width_complete value='A' complete=1 terminated=0 consumed=0,1,"},
      {"outer spaces stripped, inner kept", R"({"0":32,"1":65,"2":32,"3":32,"4":66,"5":32,"6":0})", 8,
       "null_terminated value='A  B' complete=1 terminated=1 consumed=0,1,2,3,4,5,6,"},
      {"width 0", R"({"0":65})", 0, "fixed_width_complete value='' complete=1 terminated=0 consumed="},
      {"negative width", "{}", -3, "fixed_width_complete value='' complete=1 terminated=0 consumed="},
      {"fractional width truncated", R"({"0":65,"1":66})", 1.9,
       "fixed_width_complete value='A' complete=1 terminated=0 consumed=0,"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    IndexedStringValues values;
    const Json elements = parse_json(row.elements);
    // JSON object keys are text, so each is turned back into its numeric index.
    for (const auto& [key, value] : elements.items()) values[std::stoll(key)] = value;
    EXPECT_EQ(decode_text(decode_indexed_identity_string(values, row.width)), row.expected);
    // The same elements by position, as the listener reads them in place.
    std::vector<const Json*> in_place;
    // The pointers refer to elements of values, which must stay unchanged until the second decode
    // is done.
    for (const auto& [index, value] : values) {
      // Growing with nullptr leaves gaps as empty positions: indices 0 and 4 give a vector of five
      // with three nulls between them. Both overloads must report such a gap as a missing byte.
      in_place.resize(std::max(in_place.size(), static_cast<std::size_t>(index) + 1), nullptr);
      in_place[static_cast<std::size_t>(index)] = &value;
    }
    EXPECT_EQ(decode_text(decode_indexed_identity_string(in_place, row.width)), row.expected);
  }
}

// ------------------------------------------------------------------ text rules

TEST(XPlaneIdentityTextTest, NormalisationAndNumericOnly) {
  // Text ends at an embedded NUL, so what follows it cannot leak into the identity.
  EXPECT_EQ(xplane_identity_detail::normalize_text(parse_json("\"B738\\u0000junk\"")), "B738");
  // Runs of white space shrink to one blank and outer ones go. The separator U+001C and the
  // ideographic space U+3000 count as white space too.
  EXPECT_EQ(xplane_identity_detail::normalize_text(parse_json("\"  Boeing \\t  737\\u001c800 \\u3000\"")), "Boeing 737 800");
  // A numeric zero or false reads as no text, whereas 12 below becomes "12".
  for (const char* falsy : {"null", "false", "0", "0.0", "\"\""}) {
    EXPECT_EQ(xplane_identity_detail::normalize_text(parse_json(falsy)), "") << falsy;
  }
  EXPECT_EQ(xplane_identity_detail::normalize_text(parse_json("12")), "12");

  struct Row {
    const char* text;
    bool numeric;
  };
  // Follows number syntax rather than digits alone: an exponent, a leading or trailing point,
  // single underscores, outer blanks and the Arabic-Indic digit three all count. Doubled
  // underscores do not, nor do nan, infinity or 1e400, which overflows to infinity.
  const Row rows[] = {{"737", true},   {"1e3", true},    {"-.5", true},  {"5.", true},      {"1_000", true},
                      {"\u0663", true}, {" 7 ", true},    {".", false},   {"1__0", false},   {"nan", false},
                      {"inf", false},  {"1e400", false}, {"7a", false},  {"Infinity", false}};
  for (const Row& row : rows) EXPECT_EQ(xplane_identity_detail::numeric_only(row.text), row.numeric) << row.text;
}

// A valid identity by default. A test replaces leading arguments to change one field and leaves
// the rest plausible.
[[nodiscard]] Json ident(const char* icao = "B738", const char* author = "Zibo",
                         const char* description = "Boeing 737-800", const char* ui_name = "Zibo 738",
                         const char* tail_number = "N738ZB") {
  Json out = Json::object();
  out["icao"] = icao;
  out["author"] = author;
  out["description"] = description;
  out["ui_name"] = ui_name;
  out["tail_number"] = tail_number;
  return out;
}

// A sample may break several rules at once, so the reported reason also pins the order in which
// the checks run.
TEST(XPlaneIdentityValidationTest, ReasonsInCheckOrder) {
  struct Row {
    const char* name;
    Json fields;
    const char* reason;  // "" accepted
    const char* icao;    // the snapshot's icao
  };
  Json no_tail = ident();
  // Removes the key itself. A missing tail_number makes the identity incomplete, while an empty
  // one is accepted in the last row.
  no_tail.erase("tail_number");
  // An accepted icao is upper-cased, but a rejected one keeps its letters ("b-738"). Five and more
  // characters are not settled here beyond six being too long and one too short. Placeholder,
  // numeric and bracket checks on the names come before the completeness check, so "tbd" with two
  // empty names reports the placeholder. One of description and ui_name is enough: both empty is
  // incomplete, but a ui_name alone passes.
  const Row rows[] = {
      {"absent", Json(nullptr), "incomplete_identity", ""},
      {"not a mapping", Json::array({1}), "incomplete_identity", ""},
      {"no tail_number key", no_tail, "incomplete_identity", "B738"},
      {"icao upper-cased", ident(" b738 "), "", "B738"},
      {"empty icao", ident(" "), "incomplete_identity", ""},
      {"no letter", ident("737"), "invalid_icao", "737"},
      {"one character", ident("b"), "invalid_icao", "b"},
      {"six characters", ident("B73800"), "invalid_icao", "B73800"},
      {"hyphen", ident("b-738"), "invalid_icao", "b-738"},
      {"C172", ident("C172"), "", "C172"},
      {"A20N", ident("A20N"), "", "A20N"},
      {"placeholder author", ident("B738", "N/A"), "invalid_author_placeholder", "B738"},
      {"placeholder folded", ident("B738", "Zibo", "UNKNOWN"), "invalid_description_placeholder", "B738"},
      {"numeric description", ident("B738", "Zibo", "737"), "invalid_description_numeric_only", "B738"},
      {"exponent description", ident("B738", "Zibo", "1e3"), "invalid_description_numeric_only", "B738"},
      {"nan description passes", ident("B738", "Zibo", "nan"), "", "B738"},
      {"structured ui_name", ident("B738", "Zibo", "Boeing", "[object]"), "invalid_ui_name_structured_value", "B738"},
      {"open brace", ident("B738", "Zibo", "Boeing", "{x"), "invalid_ui_name_structured_value", "B738"},
      {"closing bracket", ident("B738", "Zibo", "Boeing", "Boeing 737 [mod]"), "invalid_ui_name_structured_value",
       "B738"},
      {"author checked before description", ident("B738", "-", "737", "[x]"), "invalid_author_placeholder", "B738"},
      {"placeholder before incomplete", ident("B738", "tbd", "", ""), "invalid_author_placeholder", "B738"},
      {"both names empty", ident("B738", "Zibo", "", ""), "incomplete_identity", "B738"},
      {"empty author and tail accepted", ident("B738", "", "", "Zibo 738", ""), "", "B738"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const xplane_identity_detail::ValidatedIdentity v = xplane_identity_detail::validated_identity_fields(row.fields);
    // No reason means accepted, which the table writes as an empty string.
    EXPECT_EQ(v.reason.value_or(""), row.reason);
    // Index 0 is the icao; the texts are kept in the order icao, author, description, ui_name,
    // tail_number.
    EXPECT_EQ(v.fields[0], row.icao);
  }
}

TEST(XPlaneIdentityFingerprintTest, Sha256OfTheCompactSortedFoldedText) {
  // Mixed letter case and a doubled blank, which must vanish from the hashed text.
  const IdentityTexts fields = {"b738", "ZIBO", "Boeing  737-800", "", "N1"};
  // Keys are sorted, so the author comes first although the icao leads the array. Empty fields
  // stay in the text as "", which keeps its shape constant.
  EXPECT_EQ(xplane_identity_detail::fingerprint_text(fields, xplane_identity_detail::kIdentityFingerprintFields),
            R"({"author":"zibo","description":"boeing 737-800","icao":"b738","tail_number":"n1","ui_name":""})");
  // The literal digests pin the exact bytes that are hashed. Any change to spacing, escapes or
  // folding shows up here, and would make fingerprints differ from those computed before it.
  EXPECT_EQ(xplane_identity_detail::fingerprint(fields, xplane_identity_detail::kIdentityFingerprintFields),
            "710a8000c52003446156e36fb3679e96d71722a6f3327d569c6e0f3f6452beea");
  EXPECT_EQ(xplane_identity_detail::fingerprint(fields, xplane_identity_detail::kAircraftFingerprintFields),
            "9084d00efa70469af3bec4da9866187e31e77ee752e1acc1f31b149a9dd5a8fb");

  // Non-ASCII as lowercase \u escapes (surrogate pairs past U+FFFF), short escapes, folding.
  const IdentityTexts wide = {"A20N", "\u00df", "\u00c9\U0001F600\b\"", "x", ""};
  // Folding is the full Unicode kind, so the sharp s becomes "ss" and its length changes. The
  // emoji U+1F600 is written as the pair d83d, de00.
  EXPECT_EQ(xplane_identity_detail::fingerprint_text(wide, xplane_identity_detail::kIdentityFingerprintFields),
            R"({"author":"ss","description":"\u00e9\ud83d\ude00\b\"","icao":"a20n","tail_number":"","ui_name":"x"})");

  // Tail number alone moves the identity fingerprint, not the aircraft's.
  IdentityTexts other_tail = fields;
  // Index 4 is the tail number.
  other_tail[4] = "N2";
  EXPECT_NE(xplane_identity_detail::fingerprint(other_tail, xplane_identity_detail::kIdentityFingerprintFields),
            xplane_identity_detail::fingerprint(fields, xplane_identity_detail::kIdentityFingerprintFields));
  EXPECT_EQ(xplane_identity_detail::fingerprint(other_tail, xplane_identity_detail::kAircraftFingerprintFields),
            xplane_identity_detail::fingerprint(fields, xplane_identity_detail::kAircraftFingerprintFields));
}

// ------------------------------------------------------------------ tracker

[[nodiscard]] Json all_fields(const Json& value) {
  // Gives each identity field the same label, which is how the tests express one generation or one
  // freshness for a whole sample.
  Json out = Json::object();
  for (const auto name : IDENTITY_FIELDS) out[std::string(name)] = value;
  return out;
}

// The observation's decision fields on one line.
[[nodiscard]] std::string brief(const XPlaneAircraftIdentityObservation& o) {
  // Reads as state, confidence, reason or "-", the identity and profile generations, and the
  // sample count. RELOAD and start appear just when their flags are set, so their absence is
  // checked as well.
  return std::string(base::enum_name(o.state)) + " " + std::string(base::enum_name(o.confidence)) + " " +
         o.refresh_reason.value_or("-") + " gen=" + std::to_string(o.identity_generation) + "/" +
         std::to_string(o.profile_generation) + " n=" + std::to_string(o.stable_sample_count) +
         (o.reload_confirmed ? " RELOAD" : "") + (o.start_allowed ? " start" : "");
}

// Each test gets a new tracker and a clock starting at 10:00:00, so no state passes between tests.
class XPlaneIdentityTrackerTest : public ::testing::Test {
 protected:
  XPlaneAircraftIdentityObservation see(const Json& fields, std::int64_t sub = 1, bool explicit_reload = false) {
    // The generation labels equal the subscription and all fields are fresh, so a sample sent this
    // way is not turned down for its labels. Tests of those checks call observe directly.
    return tracker_.observe(fields, sub, all_fields(Json(sub)), all_fields(Json("fresh")), std::nullopt,
                            explicit_reload);
  }
  // Two equal samples: a stable identity at the subscription generation given.
  void stabilise(const Json& fields, std::int64_t sub = 1) {
    (void)see(fields, sub);
    // A failed ASSERT leaves just this helper and not the calling test, so later failures in that
    // test may follow from this one.
    ASSERT_EQ(brief(see(fields, sub)).substr(0, 6), "stable");
  }

  // Declared before the tracker because its clock reads this counter through the captured fixture.
  int clock_seconds_ = 0;
  XPlaneAircraftIdentityTracker tracker_{[this] { return test::utc(2026, 3, 1, 10, 0, clock_seconds_++); }};
};

TEST_F(XPlaneIdentityTrackerTest, NewTrackerSummary) {
  // Pins the starting values and the key order. The summary has one key more than an observation's
  // mapping: candidate_field_changes, after the schema.
  EXPECT_EQ(dumps(tracker_.summary()),
            R"({"state": "unknown", "identity_generation": 0, "profile_generation": 0, "subscription_generation": 0, )"
            R"("current_fields": {}, "stable_fingerprint": null, "candidate_fingerprint": null, "confidence": "unknown", )"
            R"("first_observed_utc": null, "last_stable_utc": null, "refresh_reason": null, "per_field_generation": {}, )"
            R"("per_field_freshness": {}, "stable_sample_count": 0, "profile_probe_generation": 0, )"
            R"("reload_confirmed": false, "start_allowed": false, "session_locked": false, "session_fields": {}, )"
            R"("schema": "flyvane_v2.xplane_aircraft_identity.v1", "candidate_field_changes": {}})");
}

TEST_F(XPlaneIdentityTrackerTest, TwoEqualSamplesStabiliseWithTheirTimes) {
  // The time is passed in, so the fake clock is not read. That is why last_stable_utc below is
  // 10:00:00, the clock's first reading, which the second sample takes.
  const auto first = tracker_.observe(ident(), 1, all_fields(Json(1)), all_fields(Json("fresh")),
                                      std::string("2026-03-01T10:00:00.250000Z"));
  EXPECT_EQ(brief(first), "collecting low collecting_consistent_identity gen=0/0 n=1");
  // Kept for the check below: the candidate's fingerprint must become the stable one unchanged.
  EXPECT_TRUE(first.candidate_fingerprint.has_value());
  // Letter case and white space do not make another candidate; the first texts stay.
  const auto second =
      tracker_.observe(ident("b738", "ZIBO", "boeing   737-800"), 1, all_fields(Json(1)), all_fields(Json("fresh")));
  // The expected fields are spelled as in the first sample, although the second one completed the
  // pair. The candidate fingerprint is null again, and start_allowed turns true together with the
  // stable state.
  EXPECT_EQ(dumps(second.to_dict()),
            R"({"state": "stable", "identity_generation": 0, "profile_generation": 0, "subscription_generation": 1, )"
            R"("current_fields": {"icao": "B738", "author": "Zibo", "description": "Boeing 737-800", "ui_name": "Zibo 738", )"
            R"("tail_number": "N738ZB"}, "stable_fingerprint": ")" +
                *first.candidate_fingerprint +
                R"(", "candidate_fingerprint": null, "confidence": "high", )"
                R"("first_observed_utc": "2026-03-01T10:00:00.250000Z", "last_stable_utc": "2026-03-01T10:00:00Z", )"
                R"("refresh_reason": null, "per_field_generation": {"icao": 1, "author": 1, "description": 1, "ui_name": 1, )"
                R"("tail_number": 1}, "per_field_freshness": {"icao": "fresh", "author": "fresh", "description": "fresh", )"
                R"("ui_name": "fresh", "tail_number": "fresh"}, "stable_sample_count": 2, "profile_probe_generation": 0, )"
                R"("reload_confirmed": false, "start_allowed": true, "session_locked": false, "session_fields": {}, )"
                R"("schema": "flyvane_v2.xplane_aircraft_identity.v1"})");
}

// The steps run on one tracker, so an expected count depends on the steps before it. A rejection
// shows as n=0, and the next good sample starts again at 1.
TEST_F(XPlaneIdentityTrackerTest, RejectionsDropTheCandidate) {
  struct Step {
    const char* name;
    Json fields;
    std::int64_t sub;
    Json generations;
    Json freshness;
    const char* expected;
  };
  Json mixed = all_fields(Json(4));
  mixed["icao"] = 3;
  Json one_missing = all_fields(Json("fresh"));
  one_missing["author"] = "missing";
  Json one_stale = all_fields(Json("fresh"));
  one_stale["tail_number"] = "stale";
  Json one_invalid = all_fields(Json("fresh"));
  one_invalid["icao"] = "invalid";
  // A null label set skips its check. When several faults meet, mixed generations win over stale
  // freshness, and stale wins over an invalid icao. Labels that agree with each other but not with
  // the subscription, 3 against 4, are mixed as well. Missing, stale and invalid labels share one
  // reason, while unknown passes. In the last step the subscription -3 is taken as 0, and the
  // candidate from the step before still counts, giving n=2.
  const Step steps[] = {
      {"valid", ident(), 4, all_fields(Json(4)), Json(nullptr), "collecting low collecting_consistent_identity gen=0/0 n=1"},
      {"invalid", ident("B738", "N/A"), 4, Json(nullptr), Json(nullptr),
       "collecting low invalid_author_placeholder gen=0/0 n=0"},
      {"valid again counts 1", ident(), 4, Json(nullptr), Json(nullptr),
       "collecting low collecting_consistent_identity gen=0/0 n=1"},
      {"stale generation", ident(), 4, all_fields(Json(3)), Json(nullptr),
       "conflicted none mixed_generation_identity_rejected gen=0/0 n=0"},
      {"mixed generations", ident(), 4, mixed, Json(nullptr),
       "conflicted none mixed_generation_identity_rejected gen=0/0 n=0"},
      {"mixed beats stale and invalid", ident("737"), 4, mixed, one_missing,
       "conflicted none mixed_generation_identity_rejected gen=0/0 n=0"},
      {"stale beats invalid", ident("737"), 4, Json(nullptr), one_missing,
       "collecting low stale_identity_rejected gen=0/0 n=0"},
      {"stale label", ident(), 4, Json(nullptr), one_stale, "collecting low stale_identity_rejected gen=0/0 n=0"},
      {"the same labels again", ident(), 4, Json(nullptr), one_stale,
       "collecting low stale_identity_rejected gen=0/0 n=0"},
      {"invalid label", ident(), 4, Json(nullptr), one_invalid, "collecting low stale_identity_rejected gen=0/0 n=0"},
      {"all fresh", ident(), 4, Json(nullptr), all_fields(Json("fresh")),
       "collecting low collecting_consistent_identity gen=0/0 n=1"},
      {"stale once more", ident(), 4, Json(nullptr), one_stale, "collecting low stale_identity_rejected gen=0/0 n=0"},
      {"unknown freshness is fresh", ident(), 4, Json(nullptr), all_fields(Json("unknown")),
       "collecting low collecting_consistent_identity gen=0/0 n=1"},
      {"negative subscription is 0", ident(), -3, all_fields(Json(0)), Json(nullptr),
       "stable high - gen=0/0 n=2 start"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    EXPECT_EQ(brief(tracker_.observe(step.fields, step.sub, step.generations, step.freshness)), step.expected);
  }
  // The clamped value is stored too, not just used for the comparison with the labels.
  EXPECT_EQ(tracker_.summary()["subscription_generation"], 0);
}

// The same shortened text is read in two ways: within one subscription as a half-delivered update,
// after a new subscription as a different aircraft.
TEST_F(XPlaneIdentityTrackerTest, TornPrefixWithinTheSubscriptionThenReloadAfterResubscription) {
  stabilise(ident(), 5);
  // "BOEING 737" is a prefix of the stable "Boeing 737-800" once letter case is folded.
  const Json torn = ident("B738", "Zibo", "BOEING 737", "Zibo 738");
  // The stable identity is kept and a start stays allowed; the refusal shows in the reason alone.
  EXPECT_EQ(brief(see(torn, 5)), "stable high torn_identity_prefix:description gen=0/0 n=2 start");
  // The change record holds lengths and short hashes in place of the texts: 14 characters for
  // "Boeing 737-800" against 10 for "BOEING 737".
  const std::string changes = dumps(tracker_.summary()["candidate_field_changes"]);
  EXPECT_EQ(changes, R"({"description": {"old_length": 14, "new_length": 10, "old_hash": "baae971abee0e0d2", )"
                     R"("new_hash": "87d13002528f7c9f"}})");

  // An empty text is the shortest prefix, so it too counts as torn while the other name is there.
  EXPECT_EQ(brief(see(ident("B738", "Zibo", "", "Zibo 738"), 5)),
            "stable high torn_identity_prefix:description gen=0/0 n=2 start");
  EXPECT_EQ(brief(see(ident("B738", "Zibo", "Boeing", "Zibo"), 5)),
            "stable high torn_identity_prefix:description,ui_name gen=0/0 n=2 start");
  // With both names empty the sample already fails validation, so it does not reach the torn
  // check.
  EXPECT_EQ(brief(see(ident("B738", "Zibo", "", ""), 5)), "stable high incomplete_identity gen=0/0 n=2 start");
  // An icao change, or a longer name, is never torn.
  EXPECT_EQ(brief(see(ident("B737", "Zibo", "Boeing"), 5)), "reload_suspected low stable_fingerprint_changed gen=0/0 n=2");
  // The sample before this one was foreign as well, but a different one. Two unlike candidates do
  // not add up to a confirmation.
  EXPECT_EQ(brief(see(ident("B738", "Zibo", "Boeing 737-800", "Zibo 738 Pro"), 5)),
            "reload_suspected low stable_fingerprint_changed gen=0/0 n=2");

  // After a resubscription the same shortened text is another aircraft.
  const auto suspected = see(torn, 6);
  EXPECT_EQ(brief(suspected), "reload_suspected low stable_fingerprint_changed gen=0/0 n=2");
  // While the reload is merely suspected, the old texts are still reported as current.
  EXPECT_EQ(suspected.current_fields->at(2), "Boeing 737-800");
  // The second equal sample confirms it: both generations go from 0 to 1 and the stable identity
  // is cleared.
  const auto confirmed = see(torn, 6);
  EXPECT_EQ(brief(confirmed), "invalidated none stable_fingerprint_changed gen=1/1 n=0 RELOAD");
  EXPECT_FALSE(confirmed.current_fields.has_value());
  EXPECT_FALSE(confirmed.stable_fingerprint.has_value());
  // The two samples that confirmed the reload are not credited to the new identity. It has to be
  // collected again from n=1.
  EXPECT_EQ(brief(see(torn, 6)), "refreshing low collecting_consistent_identity gen=1/1 n=1");
  const auto stable = see(torn, 6);
  EXPECT_EQ(brief(stable), "stable high - gen=1/1 n=2 start");
  // The new identity takes the spelling of its own first sample.
  EXPECT_EQ(stable.current_fields->at(2), "BOEING 737");
}

TEST_F(XPlaneIdentityTrackerTest, SuspectedReloadEndsOnTheStableIdentityOrARejection) {
  stabilise(ident());
  const Json other = ident("A20N", "ToLiss", "Airbus A320neo", "A320");
  EXPECT_EQ(brief(see(other)), "reload_suspected low stable_fingerprint_changed gen=0/0 n=2");
  // One sample of the stable aircraft ends the suspicion and restores the start permission.
  EXPECT_EQ(brief(see(ident())), "stable high - gen=0/0 n=2 start");
  // Still suspected and not confirmed, which shows that the return to the stable aircraft
  // discarded the earlier foreign sample.
  EXPECT_EQ(brief(see(other)), "reload_suspected low stable_fingerprint_changed gen=0/0 n=2");
  // A rejected sample also ends the suspicion. The state falls back to stable with the reason
  // kept, and the next foreign sample starts over.
  EXPECT_EQ(brief(see(ident("A20N", "none"))), "stable high invalid_author_placeholder gen=0/0 n=2 start");
  EXPECT_EQ(brief(see(other)), "reload_suspected low stable_fingerprint_changed gen=0/0 n=2");

  // A tail number change is no reload: two samples move the stable fingerprint and time.
  XPlaneAircraftIdentityTracker tail{[this] { return test::utc(2026, 3, 1, 11, 0, clock_seconds_++); }};
  const auto fresh = all_fields(Json("fresh"));
  (void)tail.observe(ident(), 1, Json(nullptr), fresh);
  const auto before = tail.observe(ident(), 1, Json(nullptr), fresh);
  // The first sample with a new tail leaves the state stable and the generations at 0, since the
  // tail number is not part of the aircraft fingerprint.
  EXPECT_EQ(brief(tail.observe(ident("B738", "Zibo", "Boeing 737-800", "Zibo 738", "D-ABCD"), 1, Json(nullptr), fresh)),
            "stable high - gen=0/0 n=2 start");
  const auto after = tail.observe(ident("B738", "Zibo", "Boeing 737-800", "Zibo 738", "D-ABCD"), 1, Json(nullptr), fresh);
  EXPECT_EQ(brief(after), "stable high - gen=0/0 n=2 start");
  // The second equal sample has replaced the stable fingerprint without passing through an
  // invalidation.
  EXPECT_NE(after.stable_fingerprint, before.stable_fingerprint);
  EXPECT_NE(after.last_stable_utc, before.last_stable_utc);
}

// Equal as JSON is not the same sample: 1 and 1.0 read as the texts "1" and "1.0", and a
// float generation is none.
TEST_F(XPlaneIdentityTrackerTest, AnIntegerAndItsFloatAreDifferentSamples) {
  Json whole = ident();
  whole["tail_number"] = 1;
  Json floating = ident();
  floating["tail_number"] = 1.0;
  // Makes the integer form stable, so that the float form arrives as a change from it.
  stabilise(whole);
  const auto before = see(whole);
  (void)see(floating);
  const auto after = see(floating);
  // The two float samples must be read on their own and not taken as repeats of the integer ones.
  // Comparing the JSON values alone would call 1 and 1.0 equal.
  EXPECT_NE(after.stable_fingerprint, before.stable_fingerprint);
  EXPECT_EQ(after.current_fields->at(4), "1.0");

  // The float labels equal the subscription in value but are not integers, so they are recorded as
  // null.
  const auto labelled = tracker_.observe(floating, 1, all_fields(Json(1.0)), all_fields(Json("fresh")));
  EXPECT_EQ(dumps(labelled.to_dict()["per_field_generation"]),
            R"({"icao": null, "author": null, "description": null, "ui_name": null, "tail_number": null})");
}

TEST_F(XPlaneIdentityTrackerTest, ExplicitReloadAndInvalidate) {
  stabilise(ident());
  // An announced load needs no second sample, and it counts even though the texts are those of the
  // stable aircraft.
  EXPECT_EQ(brief(see(ident(), 1, /*explicit_reload=*/true)), "invalidated none explicit_aircraft_load gen=1/1 n=0 RELOAD");
  stabilise(ident());
  // Locked so that the checks below can show that the session's identity outlives invalidation.
  ASSERT_TRUE(tracker_.lock_session());
  const std::string first_observed = tracker_.summary()["first_observed_utc"].get<std::string>();

  EXPECT_EQ(brief(tracker_.invalidate()), "invalidated none explicit_invalidation gen=2/2 n=0 RELOAD");
  // Invalidating twice is not ignored: the generation goes from 2 to 3. The reason is cut to 160
  // characters, so 200 come back as 160.
  const auto twice = tracker_.invalidate(std::string(200, 'r'));
  EXPECT_EQ(twice.refresh_reason, std::string(160, 'r'));
  EXPECT_EQ(twice.identity_generation, 3);
  EXPECT_TRUE(twice.reload_confirmed);
  EXPECT_TRUE(twice.session_locked);
  EXPECT_EQ(twice.session_fields->at(0), "B738");
  // Invalidation clears the identity but keeps the time at which one was first observed.
  EXPECT_EQ(twice.first_observed_utc, first_observed);
  EXPECT_EQ(brief(see(ident())), "refreshing low collecting_consistent_identity gen=3/3 n=1");
}

TEST_F(XPlaneIdentityTrackerTest, ProfileProbesBelongToOneGeneration) {
  const Json probes = parse_json(R"({"7": 1.5, "laminar/b738/fmc": "x"})");
  // The generation matches, but there is no stable identity yet for the probes to belong to.
  EXPECT_FALSE(tracker_.observe_profile_probes(probes, 0));
  stabilise(ident());
  // Now the identity is stable, but the tracker is at generation 0 and the probes claim 1. The
  // next call has the right generation and fails because an array is not a mapping.
  EXPECT_FALSE(tracker_.observe_profile_probes(probes, 1));
  EXPECT_FALSE(tracker_.observe_profile_probes(Json::array(), 0));
  EXPECT_EQ(dumps(tracker_.current_profile_probes()), "{}");
  EXPECT_TRUE(tracker_.observe_profile_probes(probes, 0));
  EXPECT_EQ(dumps(tracker_.current_profile_probes()), R"({"7": 1.5, "laminar/b738/fmc": "x"})");
  // A later set replaces the whole: values of other kinds, then a key gone.
  EXPECT_TRUE(tracker_.observe_profile_probes(parse_json(R"({"7": 2, "laminar/b738/fmc": [1]})"), 0));
  EXPECT_EQ(dumps(tracker_.current_profile_probes()), R"({"7": 2, "laminar/b738/fmc": [1]})");
  EXPECT_TRUE(tracker_.observe_profile_probes(parse_json(R"({"laminar/b738/fmc": "y"})"), 0));
  EXPECT_EQ(dumps(tracker_.current_profile_probes()), R"({"laminar/b738/fmc": "y"})");

  const Json other = ident("A20N", "ToLiss", "Airbus A320neo", "A320");
  (void)see(other);
  EXPECT_FALSE(tracker_.observe_profile_probes(parse_json(R"({"a": 1})"), 0));  // reload suspected
  // Stored probes are hidden as soon as a reload is suspected, because they describe an aircraft
  // that may be gone.
  EXPECT_EQ(dumps(tracker_.current_profile_probes()), "{}");
  EXPECT_TRUE(see(other).reload_confirmed);
  stabilise(other);
  // The new aircraft starts without probes; the set accepted for generation 0 does not return.
  EXPECT_EQ(dumps(tracker_.current_profile_probes()), "{}");
  EXPECT_EQ(tracker_.summary()["profile_probe_generation"], 1);
}

TEST_F(XPlaneIdentityTrackerTest, SessionLockSurvivesAReloadToAnotherAircraft) {
  (void)see(ident());
  // One sample is not yet a stable identity, so there is nothing to lock.
  EXPECT_FALSE(tracker_.lock_session());
  (void)see(ident());
  ASSERT_TRUE(tracker_.lock_session());
  const Json other = ident("A20N", "ToLiss", "Airbus A320neo", "A320");
  (void)see(other);
  EXPECT_TRUE(see(other).reload_confirmed);
  stabilise(other);
  const Json summary = tracker_.summary();
  // The session keeps the aircraft it was locked on, while the current fields follow the loaded
  // one. The two can differ, and the lock does not hold back start_allowed.
  EXPECT_EQ(summary["session_locked"], true);
  EXPECT_EQ(summary["session_fields"]["icao"], "B738");
  EXPECT_EQ(summary["current_fields"]["icao"], "A20N");
  EXPECT_EQ(summary["start_allowed"], true);
  tracker_.unlock_session();
  // Unlocking also empties the session fields.
  EXPECT_EQ(dumps(tracker_.summary()["session_fields"]), "{}");
}

// One observation written over again and again (as the listener keeps it) reads, step
// after step, as the new one a second tracker fed the same samples returns: nothing the
// last step set (a stable identity, a candidate, a reason, labels) shows through.
TEST_F(XPlaneIdentityTrackerTest, AnObservationWrittenOverReadsAsANewOne) {
  struct Step {
    const char* name;
    Json fields;
    std::int64_t sub;
    Json generations;
    Json freshness;
    bool lock_after = false;  // the session locked on both trackers after the step
  };
  const Json other = ident("A20N", "ToLiss", "Airbus A320neo", "A320");
  Json mixed = all_fields(Json(1));
  mixed["icao"] = 2;
  const Json fresh = all_fields(Json("fresh"));
  // The steps are ordered so that each outcome follows one with other fields filled in: a stable
  // record precedes a suspected one, labels precede null labels, and a long tail number precedes
  // the shorter one. Leftovers from the previous write would show in the comparison.
  const Step steps[] = {
      {"first sample", ident(), 1, all_fields(Json(1)), fresh},
      {"stable", ident(), 1, all_fields(Json(1)), fresh},
      {"steady", ident(), 1, all_fields(Json(1)), fresh},
      {"another aircraft suspected", other, 1, all_fields(Json(1)), fresh},
      {"reload confirmed", other, 1, all_fields(Json(1)), fresh},
      {"collecting the new one", other, 1, Json(nullptr), Json(nullptr)},
      {"mixed generations", other, 1, mixed, fresh},
      {"invalid author", ident("A20N", "none"), 1, all_fields(Json(1)), fresh},
      {"stable again", other, 2, all_fields(Json(2)), fresh},
      {"stable on its second", other, 2, all_fields(Json(2)), fresh, true},
      {"a longer tail number", ident("A20N", "ToLiss", "Airbus A320neo", "A320", "D-AXYZ-LONGER-TAIL"), 2,
       all_fields(Json(2)), fresh},
      {"back to the stable texts", other, 2, all_fields(Json(2)), fresh},
  };
  // Starts at zero like the fixture's counter, so both trackers give the same times as long as
  // they read their clocks equally often.
  int written_clock = 0;
  XPlaneAircraftIdentityTracker written{[&] { return test::utc(2026, 3, 1, 10, 0, written_clock++); }};
  // Declared outside the loop on purpose; a new object per step would hide stale members.
  XPlaneAircraftIdentityObservation kept;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const XPlaneAircraftIdentityObservation made =
        tracker_.observe(step.fields, step.sub, step.generations, step.freshness);
    written.observe_into(kept, step.fields, step.sub, step.generations, step.freshness);
    EXPECT_EQ(dumps(kept.to_dict()), dumps(made.to_dict()));
    // Compares the objects as well as their text, since a difference between members need not show
    // in the mapping.
    EXPECT_TRUE(kept == made);
    // The lock follows the comparison and applies to both trackers, so the later steps carry
    // session fields on each side.
    if (step.lock_after) {
      ASSERT_TRUE(tracker_.lock_session());
      ASSERT_TRUE(written.lock_session());
    }
  }
}

// The owner names its inputs by a version it changes whenever it writes them: the same
// version again is taken as the inputs last read, but only right after a call of that
// version; a call of another version, of none, or a plain observe may have read others.
TEST_F(XPlaneIdentityTrackerTest, InputsNamedByAVersionReadAsTheirsOnlyRightAfterIt) {
  struct Step {
    const char* name;
    Json fields;
    Json generations;
    std::optional<std::uint64_t> version;  // none: a plain observe
  };
  const Json other = ident("A20N", "ToLiss", "Airbus A320neo", "A320");
  Json mixed = all_fields(Json(1));
  mixed["icao"] = 2;
  const Json fresh = all_fields(Json("fresh"));
  // Version 1 given twice must still count as two samples and reach stable. Version 0 stands for
  // no version. After it, and after a plain observe, version 2 returns with the inputs it named
  // before, but the tracker last read others and has to read again. Version 3 repeats a rejected
  // sample, so a reused reading must give the same rejection.
  const Step steps[] = {
      {"first sample", ident(), all_fields(Json(1)), 1},
      {"stable, same version", ident(), all_fields(Json(1)), 1},
      {"another aircraft, next version", other, all_fields(Json(1)), 2},
      {"reload confirmed, same version", other, all_fields(Json(1)), 2},
      {"the first one under no version", ident(), all_fields(Json(1)), 0},
      {"back under the version before it", other, all_fields(Json(1)), 2},
      {"the first one by a plain observe", ident(), all_fields(Json(1)), std::nullopt},
      {"back again under that version", other, all_fields(Json(1)), 2},
      {"mixed generations, next version", other, mixed, 3},
      {"mixed generations, same version", other, mixed, 3},
      {"one generation, next version", other, all_fields(Json(1)), 4},
  };
  // A clock of its own with the same start keeps the timestamps comparable with those of the
  // fixture's tracker.
  int versioned_clock = 0;
  XPlaneAircraftIdentityTracker versioned{[&] { return test::utc(2026, 3, 1, 10, 0, versioned_clock++); }};
  XPlaneAircraftIdentityObservation kept;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // The fixture's tracker gets no version at any step, so its result is the reference for what
    // the inputs really say.
    const XPlaneAircraftIdentityObservation made = tracker_.observe(step.fields, 1, step.generations, fresh);
    if (step.version) {
      versioned.observe_into(kept, step.fields, 1, step.generations, fresh, *step.version);
    } else {
      kept = versioned.observe(step.fields, 1, step.generations, fresh);
    }
    // Any reading wrongly reused would show here as the previous sample's fields, labels or state.
    EXPECT_EQ(dumps(kept.to_dict()), dumps(made.to_dict()));
    EXPECT_TRUE(kept == made);
  }
}

}  // namespace
}  // namespace flyvane_v2::core
