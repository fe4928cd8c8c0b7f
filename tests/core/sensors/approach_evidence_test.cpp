/*
 * Follows an approach observation from raw JSON through normalisation, decoding and change
 * tracking. The normalising tests show which input is refused outright, which fields fall back to
 * null and which source entries are dropped. The decoding tests turn one entry into a candidate
 * mode or a reason for having none, and the candidate stays non-authoritative whatever the input
 * claims. The timeline tests feed whole records with timestamps and expect events only for sources
 * that are new or changed, so the order of calls within each of them matters. Small builders
 * supply a valid record and entry that each test then spoils in one respect.
 */
#include "flyvane_v2/core/sensors/approach_evidence.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "flyvane_v2/base/json.hpp"

namespace flyvane_v2::core::approach_evidence {
namespace {

// Smallest record the tests treat as valid. The version and session keys are left out so that
// their null defaults can be observed, and identity_generation is deliberately a real number, to
// show that 5.0 comes out as 5.
Json record(Json sources = Json::array()) {
  Json value = Json::object();
  value["schema"] = std::string(SCHEMA);
  value["profile"] = "levelup";
  value["source_instance_id"] = "xplane-udp";
  value["source_generation"] = 3;
  value["identity_generation"] = 5.0;
  value["profile_generation"] = 1;
  value["sources"] = std::move(sources);
  return value;
}

// The default age of 0.5 is fresh enough for decoding, so a test that says nothing about age is
// not stopped by the age rule.
Json entry(std::string_view source, Json raw, Json age = 0.5) {
  Json value = Json::object();
  value["source"] = std::string(source);
  value["raw"] = std::move(raw);
  value["age_sec"] = std::move(age);
  return value;
}

TEST(ApproachEvidenceNormalize, RefusesAnythingButARecordOfTheSchema) {
  EXPECT_FALSE(normalize(nullptr).has_value());
  EXPECT_FALSE(normalize(Json::array()).has_value());
  // The right schema text on its own is still refused, because the input has to be an object that
  // carries it.
  EXPECT_FALSE(normalize(Json("flyvane.approach_observations.v1")).has_value());
  Json wrong_case = record();
  // The schema is compared exactly, letter case included.
  wrong_case["schema"] = "Flyvane.Approach_Observations.v1";
  EXPECT_FALSE(normalize(wrong_case).has_value());
  Json missing = record();
  missing.erase("schema");
  EXPECT_FALSE(normalize(missing).has_value());
}

TEST(ApproachEvidenceNormalize, ClosedProjectionWithEveryKeyPresent) {
  Json input = record(Json::array({entry("laminar/B738/autopilot/pfd_hdg_mode[0]", 3)}));
  // These two keys try to assert a conclusion from outside. They must be missing from the output
  // below, since only the listed keys are carried over.
  input["authority"] = "VERIFIED";
  input["candidate_mode"] = "LNAV";
  const auto out = normalize(input);
  ASSERT_TRUE(out.has_value());
  // Comparing the dumped text pins more than the values: the order of keys, nulls written out for
  // absent fields, and 5 written without a decimal part.
  EXPECT_EQ(out->dump(),
            R"({"schema":"flyvane.approach_observations.v1","profile":"levelup","addon_version":null,)"
            R"("simulator_version":null,"source_instance_id":"xplane-udp","probe_session_id":null,)"
            R"("session_id":null,"source_generation":3,"identity_generation":5,"profile_generation":1,)"
            R"("sources":[{"source":"laminar/B738/autopilot/pfd_hdg_mode[0]","raw":3,"age_sec":0.5}]})");
  // The adapter normalises an already normalised record a second time.
  EXPECT_EQ(normalize(*out), out);
  // The typed record the adapter stores writes exactly that form.
  const auto typed = normalized_record(&input);
  // Has to be fatal, as the lines below reach through the optional. The typed form is checked
  // field by field and then by its JSON, so both routes must agree to the character.
  ASSERT_TRUE(typed.has_value());
  EXPECT_EQ(typed->source_generation, 3);
  EXPECT_EQ(typed->profile, "levelup");
  ASSERT_EQ(typed->sources.size(), 1u);
  EXPECT_EQ(typed->sources[0].source, "laminar/B738/autopilot/pfd_hdg_mode[0]");
  EXPECT_EQ(typed->to_json().dump(), out->dump());
}

TEST(ApproachEvidenceNormalize, TextRule) {
  struct Row {
    const char* name;
    Json value;
    bool kept;
  };
  // A text that breaks the rule costs only its own field, never the record. The limit is counted
  // in characters: 128 two-byte characters make 256 bytes and still pass, while 129 single-byte
  // ones do not. Tab and newline are refused, but the delete character and empty text are kept.
  const Row rows[] = {
      {"128 characters", std::string(128, 'a'), true},
      {"129 characters", std::string(129, 'a'), false},
      {"128 two-byte characters", [] {
         std::string s;
         for (int i = 0; i < 128; ++i) s += "\xc3\xa9";
         return Json(s);
       }(),
       true},
      {"tab", "lev\tel", false},
      {"newline", "levelup\n", false},
      {"empty", "", true},
      {"delete character", "a\x7f", true},
      {"number", 5, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Json input = record();
    input["profile"] = row.value;
    const auto out = normalize(input);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ((*out)["profile"], row.kept ? row.value : Json(nullptr));
  }
}

TEST(ApproachEvidenceNormalize, Generations) {
  struct Row {
    const char* name;
    Json value;
    Json expected;
  };
  // Nothing is rounded or clamped: 5.5 becomes null rather than 5, and 2147483648, one past the
  // largest signed 32-bit value, becomes null rather than the bound. A boolean or a numeral in
  // text doesn't count as a number.
  const Row rows[] = {
      {"whole real", 5.0, 5},
      {"fraction", 5.5, nullptr},
      {"negative", -1, nullptr},
      {"above the bound", 2147483648LL, nullptr},
      {"at the bound", 2147483647LL, 2147483647LL},
      {"boolean", true, nullptr},
      {"text", "5", nullptr},
      {"nan", std::numeric_limits<double>::quiet_NaN(), nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Json input = record();
    input["source_generation"] = row.value;
    // The result is dereferenced without a check, which relies on a bad generation nulling the
    // field while the record itself survives.
    EXPECT_EQ(normalize(input)->at("source_generation"), row.expected);
  }
}

TEST(ApproachEvidenceNormalize, SourcesAreBoundedAndClaimedOnce) {
  Json fifteen = Json::array();
  // One entry for each accepted source name fills the list exactly to its limit of 15.
  for (const std::string_view source : SOURCES) fifteen.push_back(entry(source, 1));
  EXPECT_EQ(normalize(record(fifteen))->at("sources").size(), 15u);

  Json sixteen = fifteen;
  // The extra entry repeats a name already present. Were it only a duplicate, the first 15 would
  // remain; the empty result shows that the length limit is applied to the whole list first.
  sixteen.push_back(entry(SOURCES[0], 2));
  EXPECT_TRUE(normalize(record(sixteen))->at("sources").empty());  // refused whole, not cut

  const std::string hdg = "laminar/B738/autopilot/pfd_hdg_mode[1]";
  // The first entry claims the source name even though its raw value is text and gets dropped. The
  // valid second entry is then refused as a repeat, so nothing is left.
  Json claimed = Json::array({entry(hdg, "3"), entry(hdg, 3)});
  EXPECT_TRUE(normalize(record(claimed))->at("sources").empty());

  // Each of the first six elements fails for one reason: not an object, two source names not
  // accepted here, a boolean, an infinity, and a value just past 1000000. The last two sit exactly
  // on the bounds of -1000000 and 1000000 and survive. An age of 86400.5 is too large and becomes
  // null, but doesn't cost the entry its place.
  Json mixed = Json::array({
      42,
      entry("laminar/B738/autopilot/lnav_status", 1),
      entry("laminar/B738/autopilot/pfd_spd_mode_arm", 1),
      entry("laminar/B738/autopilot/pfd_alt_mode", true),
      entry("laminar/B738/autopilot/pfd_alt_mode[0]", std::numeric_limits<double>::infinity()),
      entry("laminar/B738/autopilot/pfd_alt_mode[1]", 1000000.5),
      entry("laminar/B738/autopilot/pfd_spd_mode", -1000000.0, nullptr),
      entry("laminar/B738/autopilot/pfd_spd_mode[0]", 1000000.0, 86400.5),
  });
  // Held by value because the normalised record is a temporary that ends with this statement; a
  // plain reference into it would dangle.
  const Json sources = normalize(record(mixed))->at("sources");
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(sources[0].dump(), R"({"source":"laminar/B738/autopilot/pfd_spd_mode","raw":-1000000.0,"age_sec":null})");
  EXPECT_EQ(sources[1].dump(), R"({"source":"laminar/B738/autopilot/pfd_spd_mode[0]","raw":1000000.0,"age_sec":null})");

  Json not_a_list = record();
  // A wrongly typed source list yields an empty list, not a refused record.
  not_a_list["sources"] = Json::object();
  EXPECT_TRUE(normalize(not_a_list)->at("sources").empty());
}

TEST(ApproachEvidenceFinite, BoundsAndKinds) {
  const Json one = 1;
  const Json flag = true;
  const Json nan = std::numeric_limits<double>::quiet_NaN();
  const Json big = std::numeric_limits<std::uint64_t>::max();
  // Success hands back the very pointer that was passed in, so the caller keeps the original JSON
  // number and its kind. Failure is a null pointer, and a null input simply gives null again.
  EXPECT_EQ(finite(&one), &one);
  // The two extra arguments are the lowest and highest accepted values; 1 lies below the range 2
  // to 3.
  EXPECT_EQ(finite(&one, 2.0, 3.0), nullptr);
  EXPECT_EQ(finite(&flag), nullptr);
  EXPECT_EQ(finite(&nan), nullptr);
  EXPECT_EQ(finite(&big), nullptr);  // beyond the default 1e15 bound
  EXPECT_EQ(finite(nullptr), nullptr);
}


// The reason (and mode) one entry decodes to.
std::string decoded(std::string_view profile, std::string_view source, Json raw, Json age = 0.5) {
  // An empty profile name stands for a missing one and is passed as null, which lets the table
  // below cover that case in a plain string column.
  const Json out = decode_candidate(profile.empty() ? Json(nullptr) : Json(std::string(profile)), nullptr,
                                    entry(source, std::move(raw), std::move(age)));
  // The mode is null when decoding stops early, and then the reason stands alone. With a mode the
  // text reads like "reason/LNAV", so a row also proves that refused entries offer no mode.
  const Json& mode = out["candidate_mode"];
  return out["reason"].get<std::string>() + (mode.is_string() ? "/" + mode.get<std::string>() : "");
}

TEST(ApproachEvidenceDecode, CandidateRecordOfASupportedSource) {
  Json observation = entry("laminar/B738/autopilot/pfd_hdg_mode[1]", 3);
  // The claim must not survive: the expected output says NOT_VERIFIED and authoritative false,
  // even though raw value 3 decodes to LNAV.
  observation["authority"] = "VERIFIED";
  EXPECT_EQ(decode_candidate("levelup", nullptr, observation).dump(),
            R"({"source":"laminar/B738/autopilot/pfd_hdg_mode[1]","raw":3,"age_sec":0.5,"authority":"NOT_VERIFIED",)"
            R"("decoder_version":"b738_external_display_candidate.v2","profile":"levelup","addon_version":null,)"
            R"("candidate_mode":"LNAV","authoritative":false,"reason":"installed_producer_and_PFD_evidence_missing",)"
            R"("index":1,"channel":"lateral","state_kind":"active",)"
            R"("hypothesis_source":"external_Zibo_renderer22fdad4d; applicability_not_proven_for_levelup"})");
  // Unsupported: no index, channel, state kind or hypothesis keys at all.
  EXPECT_EQ(decode_candidate("pmdg", nullptr, observation).dump().find("channel"), std::string::npos);
}

TEST(ApproachEvidenceDecode, ReasonTable) {
  const std::string hdg = "laminar/B738/autopilot/pfd_hdg_mode";
  struct Case {
    std::string profile, source;
    Json raw, age;
    std::string expected;
  };
  // Rows differ from a decodable case in one respect where possible, which exposes limits and
  // precedence. For levelup, an unindexed source with raw 0 reports the zero reason and not the
  // unindexed one, so zero is tested first. An age of 2.0 still passes and 2.5 doesn't. A raw 3.0
  // counts as the integer 3, while 3.5 is no enum value. For zibo the heading source decodes 5 but
  // not 6.
  const Case cases[] = {
      {"levelup", hdg, 3, 0.5, "levelup_unindexed_source_not_qualified"},
      {"levelup", hdg, 0, 0.5, "zero_presence_unproven"},
      {"levelup", hdg + "[0]", 3.5, 0.5, "non_integral_or_invalid_enum"},
      {"levelup", hdg + "[0]", 3, 2.5, "raw_observation_age_unproven_or_stale"},
      {"levelup", hdg + "[0]", 3, 2.0, "installed_producer_and_PFD_evidence_missing/LNAV"},
      {"levelup", hdg + "[0]", 3, nullptr, "raw_observation_age_unproven_or_stale"},
      {"levelup", hdg + "[0]", 3.0, 0.5, "installed_producer_and_PFD_evidence_missing/LNAV"},
      {"zibo", "laminar/B738/autopilot/pfd_spd_mode", 3, 0.5, "unknown_enum_preserved"},
      {"zibo", hdg, 6, 0.5, "unknown_enum_preserved"},
      {"zibo", hdg, 5, 0.5, "installed_producer_and_PFD_evidence_missing/FAC"},
      {"levelup", "laminar/B738/autopilot/pfd_spd_mode[0]", 6, 0.5, "installed_producer_and_PFD_evidence_missing/THR_HLD"},
      {"zibo", "laminar/B738/autopilot/pfd_alt_mode_arm", 7, 0.5, "unknown_enum_preserved"},
      {"zibo", "laminar/B738/autopilot/pfd_spd_mode_arm", 1, 0.5, "unknown_enum_preserved"},
      {"zibo", "laminar/B738/autopilot/pfd_alt_mode", 11, 0.5, "installed_producer_and_PFD_evidence_missing/TO_GA"},
      {"pmdg", hdg, 3, 0.5, "profile_or_source_not_supported"},
      {"", hdg, 3, 0.5, "profile_or_source_not_supported"},
      {"zibo", "laminar/B738/autopilot/lnav_status", 3, 0.5, "profile_or_source_not_supported"},
      {"zibo", hdg + "[2]", 3, 0.5, "profile_or_source_not_supported"},
  };
  for (const Case& c : cases) EXPECT_EQ(decoded(c.profile, c.source, c.raw, c.age), c.expected) << c.source;
  // This source has no known value for raw 1, yet channel and state kind are filled in, since they
  // follow from the source name and not from the value. The decoder supports the name for zibo
  // although normalisation drops it from a record.
  const Json armed_speed =
      decode_candidate("zibo", nullptr, entry("laminar/B738/autopilot/pfd_spd_mode_arm", 1));
  EXPECT_EQ(armed_speed["channel"], "autothrottle");
  EXPECT_EQ(armed_speed["state_kind"], "armed");
}

// Indexed names are used because record() carries the levelup profile, for which the decoder
// refuses the unindexed ones.
const std::string kHdg0 = "laminar/B738/autopilot/pfd_hdg_mode[0]";
const std::string kAlt0 = "laminar/B738/autopilot/pfd_alt_mode[0]";

// "<continuity> <source> <raw>" per event.
std::vector<std::string> events(const std::vector<Json>& changes) {
  // Order is preserved, so comparisons of these lists also check the sequence in which the
  // timeline reports sources.
  std::vector<std::string> out;
  for (const Json& change : changes) {
    out.push_back(change["continuity"].get<std::string>() + " " + change["source"].get<std::string>() + " " +
                  change["raw"].dump());
  }
  return out;
}
using Events = std::vector<std::string>;

TEST(ApproachEvidenceTimeline, InitialChangeAndDuplicates) {
  ObservationTimeline timeline;
  const Json both = record(Json::array({entry(kHdg0, 3), entry(kAlt0, 5)}));
  EXPECT_EQ(events(timeline.observe(both, 10.0)), (Events{"INITIAL " + kHdg0 + " 3", "INITIAL " + kAlt0 + " 5"}));
  EXPECT_TRUE(timeline.observe(both, 10.0).empty());  // duplicate snapshot
  EXPECT_TRUE(timeline.observe(both, 10.5).empty());  // nothing changed
  // Only the heading value differs, so the altitude entry must stay silent although it is present
  // in the same record. The event carries the decoded candidate along with the sample time, and
  // raw 1 reads as HDG.
  const std::vector<Json> change = timeline.observe(record(Json::array({entry(kHdg0, 1), entry(kAlt0, 5)})), 11.0);
  EXPECT_EQ(events(change), (Events{"CHANGE " + kHdg0 + " 1"}));
  EXPECT_EQ(change[0]["sample_ts"], 11.0);
  EXPECT_EQ(change[0]["candidate_mode"], "HDG");
}

TEST(ApproachEvidenceTimeline, BoundariesStartAfresh) {
  const Json one = record(Json::array({entry(kHdg0, 3)}));
  const Events initial{"INITIAL " + kHdg0 + " 3"};
  ObservationTimeline timeline;
  ASSERT_EQ(events(timeline.observe(one, 10.0)), initial);
  // The value is unchanged in each of these steps, so an INITIAL event can only come from a reset.
  // The first has a gap of 2.5 seconds; the next steps back by 0.5. The scope and session changes
  // then follow after 0.1 second each, too soon for a gap to be the cause.
  EXPECT_EQ(events(timeline.observe(one, 12.5)), initial);  // gap over the TTL
  EXPECT_EQ(events(timeline.observe(one, 12.0)), initial);  // time going back
  EXPECT_EQ(events(timeline.observe(one, 12.1, "attempt-2")), initial);
  Json other_session = one;
  other_session["session_id"] = "s2";
  EXPECT_EQ(events(timeline.observe(other_session, 12.2, "attempt-2")), initial);

  // An interruption clears; the same ts and scope afterwards is a duplicate; later is INITIAL.
  EXPECT_TRUE(timeline.observe(one, 13.0, nullptr, true).empty());
  EXPECT_TRUE(timeline.values().empty());
  EXPECT_TRUE(timeline.observe(one, 13.0).empty());
  EXPECT_EQ(events(timeline.observe(one, 13.5)), initial);

  // A negative time, an excessive time and an unknown kind each yield no event and leave no scope
  // behind. The first call clears the state set at 13.5; the other two show that a refused call
  // doesn't establish a new one.
  for (const auto& [ts, kind] : {std::pair<Json, std::string_view>{-1, "SNAPSHOT"}, {1e16, "SNAPSHOT"}, {14.0, "FULL"}}) {
    EXPECT_TRUE(timeline.observe(one, ts, nullptr, false, kind).empty());
    EXPECT_FALSE(timeline.scope().has_value());
  }
  // A value that isn't a record must also leave no last time, so it cannot serve as the base for a
  // later comparison.
  EXPECT_TRUE(timeline.observe(Json::array(), 14.0).empty());
  EXPECT_FALSE(timeline.last_ts().has_value());
}

TEST(ApproachEvidenceTimeline, SnapshotAbsenceLosesDeltaAbsenceExpiresByTime) {
  const Json both = record(Json::array({entry(kHdg0, 3), entry(kAlt0, 5)}));
  const Json hdg_only = record(Json::array({entry(kHdg0, 3)}));
  ObservationTimeline snapshots;
  ASSERT_EQ(snapshots.observe(both, 10.0).size(), 2U);
  // The missing altitude source is forgotten without any event, and the heading is unchanged, so
  // the result is empty. The loss becomes visible in the next step, where the same altitude value
  // is reported as INITIAL again.
  EXPECT_TRUE(snapshots.observe(hdg_only, 10.5).empty());
  EXPECT_EQ(events(snapshots.observe(both, 11.0)), (Events{"INITIAL " + kAlt0 + " 5"}));

  ObservationTimeline deltas;
  ASSERT_EQ(deltas.observe(both, 10.0, nullptr, false, "DELTA").size(), 2U);
  EXPECT_TRUE(deltas.observe(hdg_only, 11.0, nullptr, false, "DELTA").empty());
  EXPECT_TRUE(deltas.observe(both, 11.5, nullptr, false, "DELTA").empty());  // alt kept, unchanged
  // This step keeps the timeline itself alive. Going straight from 11.5 to 14.0 would be a 2.5
  // second gap and would restart everything; with it the last step is only 1.5 seconds, so the
  // heading continues silently while altitude alone reaches 2.5 seconds unseen.
  EXPECT_TRUE(deltas.observe(hdg_only, 12.5, nullptr, false, "DELTA").empty());
  EXPECT_TRUE(deltas.observe(hdg_only, 14.0, nullptr, false, "DELTA").empty());  // alt last seen 11.5: expired
  EXPECT_EQ(deltas.values().count(kAlt0), 0U);

  // A stale age removes the source silently; fresh again it is INITIAL.
  ObservationTimeline ages;
  ASSERT_EQ(ages.observe(hdg_only, 10.0).size(), 1U);
  // The reported age of 3 is what removes the source here. The record arrives just 0.5 second
  // after the previous one, so neither a gap nor a missing entry can explain the loss.
  EXPECT_TRUE(ages.observe(record(Json::array({entry(kHdg0, 3, 3)})), 10.5).empty());
  EXPECT_TRUE(ages.values().empty());
  EXPECT_EQ(events(ages.observe(hdg_only, 11.0)), (Events{"INITIAL " + kHdg0 + " 3"}));
}

}  // namespace
}  // namespace flyvane_v2::core::approach_evidence
