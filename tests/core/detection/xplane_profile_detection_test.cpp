/*
 * Checks how an X-Plane payload becomes an aircraft profile plus a reason, and that cached and
 * carried answers agree with a full read. The first tests trace JSON payloads and compare a
 * "profile|reason" text; later ones build published payloads, read them typed or as JSON, and
 * compare pointers to show that the same evidence object came back. The trace cache and its
 * counters are shared state, so tests that count on them clear the cache before the reads they
 * measure and compare hits and misses by difference. The two carry tests send payloads in order
 * through one carry, whose answer depends on the payload before.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "flyvane_v2/core/detection/xplane_profile_detection.hpp"
#include "flyvane_v2/core/profiles/profile_loader.hpp"
#include "support/json.hpp"
#include "support/published_payload.hpp"

using flyvane_v2::Json;
using flyvane_v2::test::compact_text;
using flyvane_v2::test::keys_of;
using flyvane_v2::test::parse_json;
using flyvane_v2::test::published_payload;
namespace core = flyvane_v2::core;

namespace {

// The payload with its stable identity generation and every listed key marked fresh.
Json current(Json payload, const std::vector<std::string>& fresh_keys) {
  // The payload is taken by value, so the caller keeps its version without these two members. That
  // matters below, where the same payload is traced both with and without them: ff_v2 gives ff777
  // when wrapped here and no profile when passed bare.
  payload["_aircraft_identity"] = parse_json(R"({"state":"stable","identity_generation":2,"profile_probe_generation":2})");
  Json freshness = Json::object();
  for (const std::string& key : fresh_keys) freshness[key] = parse_json(R"({"fresh":true})");
  payload["_field_freshness"] = std::move(freshness);
  return payload;
}

// A selected_profile that is not a string, such as null, prints as "-", so "-|missing_payload"
// means that no profile was chosen and why. A missing or non-string reason is not tolerated, since
// the trace is expected to give one for every payload used here.
std::string decision(const Json& trace) {
  const Json& selected = trace["selected_profile"];
  return (selected.is_string() ? selected.get<std::string>() : std::string("-")) + "|" + trace["reason"].get<std::string>();
}

TEST(XPlaneProfileTrace, ProbeValuesAtTheEvidenceBoundaries) {
  // A number counts by its size without its sign, and only above one millionth: 1e-06 is refused
  // while -2e-06 is accepted. Text that reads as a number follows the same idea, so "0.0000001" is
  // refused and "0.5" accepted. Blank text and words such as "OFF", "N/A" and "nan" are refused,
  // but other text like "abc" counts. Null and arrays do not count.
  const std::vector<std::pair<const char*, bool>> cases{
      {"true", true},        {"false", false},    {"1e-06", false},  {"-2e-06", true},  {"0", false},
      {"\"  \"", false},     {"\"OFF\"", false},  {"\"N/A\"", false}, {"\"0.0000001\"", false},
      {"\"0.5\"", true},     {"\"abc\"", true},   {"null", false},   {"[1]", false},    {"\"nan\"", false},
  };
  for (const auto& [value, evidence] : cases) {
    EXPECT_EQ(core::xplane_probe_value_is_evidence(parse_json(value)), evidence) << value;
  }
}

// Null, an empty object and a non-object all end in the same reason, and the trace still carries
// its full set of top-level keys in a fixed order, so readers need no special case for a missing
// payload. An object whose only key is blank gets its own reason, because it has content but no
// usable key.
TEST(XPlaneProfileTrace, MissingPayloadOutcomes) {
  for (const char* payload : {"null", "{}", "[1]"}) {
    const Json trace = core::trace_xplane_profile_detection(parse_json(payload));
    EXPECT_EQ(decision(trace), "-|missing_payload") << payload;
    EXPECT_EQ(keys_of(trace), (std::vector<std::string>{"reason", "selected_profile", "family_fallback", "identity",
                                                        "profiles"}));
  }
  EXPECT_EQ(decision(core::trace_xplane_profile_detection(parse_json(R"({"  ":1})"))), "-|missing_payload_keys");
}

TEST(XPlaneProfileTrace, IdentityAndRuntimeRules) {
  // These four keys are the runtime evidence for the FlightFactor 777. The later cases vary how
  // many are present and fresh, so the order matters only for picking one by index.
  const std::vector<std::string> ff_keys{"1-sim/ckpt/passSignsNosmockingSwitch/anim", "1-sim/lights/seatbelt_sign",
                                         "1-sim/ckpt/spoilerLever/stat", "1-sim/ckpt/landingLightLeftSwitch/anim"};
  Json ff_runtime = parse_json(R"({"aircraft_author":"FlightFactor","aircraft_ui_name":"Boeing 777"})");
  // Zero is deliberate: with all four keys present and fresh the profile is chosen even though
  // none of the values would pass as probe evidence by itself. Presence is what counts in this
  // rule.
  for (const std::string& key : ff_keys) ff_runtime[key] = 0;
  Json ff_partial = parse_json(R"({"aircraft_author":"FlightFactor","aircraft_ui_name":"Boeing 777"})");
  // One key out of four is too little for a plain "Boeing 777" name, even with the nonzero value
  // 1. The expected reason is flightfactor_777_without_v2_evidence.
  ff_partial[ff_keys[0]] = 1;
  Json ff_v2 = parse_json(R"({"aircraft_author":"FlightFactor","aircraft_ui_name":"Boeing 777 v2"})");
  // With "v2" in the name, a single fresh key with the value 1 is enough, where the plain name
  // above needs more. The same payload without fresh identity and freshness members is refused for
  // lack of probe evidence.
  ff_v2[ff_keys[1]] = 1;
  // A bare B738 code is shared by several aircraft, so it names no profile alone. Transponder
  // position 3 with the speedbrake armed at 1 promotes it to zibo, provided both keys are fresh.
  const Json zibo_two = parse_json(R"({"aircraft_icao":"B738","laminar/B738/knob/transponder_pos":3,)"
                                   R"("laminar/B738/flt_ctrls/speedbrake_arm":1})");
  // Differs from zibo_two only in the transponder position, 0 instead of 3. Both keys are still
  // fresh, so the refusal comes from the value and not from its age.
  const Json zibo_range = parse_json(R"({"aircraft_icao":"B738","laminar/B738/knob/transponder_pos":0,)"
                                     R"("laminar/B738/flt_ctrls/speedbrake_arm":1})");
  // Holds the same two laminar values as zibo_two but a LevelUp name. The name has to win over the
  // shared keys, so the result is levelup when they are fresh and no profile when they are not; it
  // must not become zibo.
  const Json levelup_two = parse_json(R"({"aircraft_ui_name":"LevelUp 737-800","laminar/B738/knob/transponder_pos":3,)"
                                      R"("laminar/B738/flt_ctrls/speedbrake_arm":1})");
  const std::vector<std::string> zibo_keys{"laminar/B738/knob/transponder_pos", "laminar/B738/flt_ctrls/speedbrake_arm"};
  const Json felis = parse_json(R"({"aircraft_icao":"T154","sim/custom/lights/beacon_switch":1})");

  // Each row pairs a payload with its expected decision. Rows come in near pairs that change one
  // fact, so a failure points at one rule: conflicting names give no profile, an ICAO code needs a
  // second agreeing fact, and stale signature keys leave only a family fallback. In the Airbus
  // rows the array [1,0] is no evidence, "1" alone ties two profiles, and the extra
  // PopUpStateArray value 2 breaks the tie for toliss. Without any identity text, the same probe
  // gives just the family.
  const std::vector<std::pair<Json, const char*>> cases{
      {parse_json(R"({"aircraft_ui_name":"Zibo 737"})"), "zibo|identity_exact_match:zibo"},
      {parse_json(R"({"aircraft_ui_name":"Zibo 737 LevelUp"})"), "-|identity_conflict:zibo_levelup"},
      {current(ff_runtime, ff_keys), "ff777|identity_exact_match:ff777"},
      {current(ff_partial, ff_keys), "-|flightfactor_777_without_v2_evidence"},
      {current(ff_v2, ff_keys), "ff777|identity_exact_match:ff777_v2"},
      {ff_v2, "-|ff777_v2_identity_without_profile_probe_evidence"},
      {current(zibo_two, zibo_keys), "zibo|generic_b738_identity_with_zibo_datarefs_promoted_to_zibo"},
      {zibo_two, "-|generic_b738_identity_without_zibo_datarefs"},
      {current(zibo_range, zibo_keys), "-|generic_b738_identity_without_zibo_datarefs"},
      {current(levelup_two, zibo_keys), "levelup|levelup_b738_with_shared_laminar_datarefs_selected_levelup"},
      {levelup_two, "-|levelup_b738_with_shared_laminar_datarefs_not_exact_zibo"},
      {current(felis, {"sim/custom/lights/beacon_switch"}), "felis_tu154|felis_tu154_signature_and_family_match"},
      {felis, "-|identity_family_fallback:tu154"},
      {parse_json(R"({"aircraft_icao":"C750","aircraft_ui_name":"Citation X"})"),
       "c750|exact_c750_icao_with_citation_x_corroboration"},
      {parse_json(R"({"aircraft_icao":"C750","aircraft_author":"Zibo"})"), "-|conflicting_c750_identity"},
      {parse_json(R"({"aircraft_ui_name":"Airbus A320","AirbusFBW/OHPLightSwitches":[1,0]})"),
       "-|identity_family_fallback:airbus"},
      {parse_json(R"({"aircraft_ui_name":"Airbus A320","AirbusFBW/OHPLightSwitches":"1"})"),
       "-|identity_family_fallback:airbus"},  // the A320 and the A330-900 share the probe: a tie
      {parse_json(R"({"aircraft_ui_name":"Airbus A320","AirbusFBW/OHPLightSwitches":"1","AirbusFBW/PopUpStateArray":2})"),
       "toliss|registered_probe_match:toliss"},
      {parse_json(R"({"AirbusFBW/OHPLightSwitches":"1"})"), "-|probe_only_family_fallback:airbus"},
      {parse_json(R"({"aircraft_ui_name":"Jet","AirbusFBW/OHPLightSwitches":1,"laminar/B738/fms/version":1})"),
       "-|probe_family_fallback:boeing"},
  };
  for (const auto& [payload, expected] : cases) {
    EXPECT_EQ(decision(core::trace_xplane_profile_detection(payload)), expected) << compact_text(payload);
  }
}

TEST(XPlaneProfileTrace, ProbeRecordsAndFamilyFallback) {
  // The first probe key is padded with spaces and in lower case to show that keys are matched
  // after trimming and without regard to case. The second has the value 0, so it is present but
  // not active: two present probes, one active.
  const Json trace = core::trace_xplane_profile_detection(
      parse_json(R"({"aircraft_ui_name":"Airbus A320"," airbusfbw/ohplightswitches ":"1","AirbusFBW/PopUpStateArray":0})"));
  // The record keeps the registered spelling under "probe" and the trimmed key as the payload
  // wrote it under "payload_key", so a maintainer can see which member gave the match.
  EXPECT_EQ(compact_text(trace["profiles"]["toliss"]["active_probes"]),
            R"([{"probe":"AirbusFBW/OHPLightSwitches","payload_key":"airbusfbw/ohplightswitches","value":"1"}])");
  EXPECT_EQ(trace["profiles"]["toliss"]["present_probes"].size(), 2U);
  EXPECT_EQ(trace["family_fallback"], "airbus");
  // The short form that returns a profile and a reason must agree with the trace: an empty object
  // gives no value, not an empty name, along with the same missing_payload reason.
  const auto [selected, reason] = core::resolve_xplane_profile_from_payload(Json::object());
  EXPECT_FALSE(selected.has_value());
  EXPECT_EQ(reason, "missing_payload");
}

TEST(XPlaneProfileTrace, CacheHandsOutIndependentCopiesKeyedByTheDetectionSubset) {
  core::clear_xplane_trace_cache();
  Json payload = parse_json(R"({"aircraft_ui_name":"Zibo 737","sim/flightmodel/position/elevation":100.0})");
  // Taken after the clear, so the later differences cover only the calls made in this test,
  // whatever ran before it.
  const auto before = core::xplane_trace_cache_stats();
  Json first = core::trace_xplane_profile_detection(payload);
  // These writes go into the returned trace. If the cache handed out its own stored object, the
  // second call would report "changed" and hold the added "x" profile.
  first["selected_profile"] = "changed";
  first["profiles"]["x"] = 1;
  payload["sim/flightmodel/position/elevation"] = 250.0;  // not a detection input
  const Json second = core::trace_xplane_profile_detection(payload);
  EXPECT_EQ(decision(second), "zibo|identity_exact_match:zibo");
  EXPECT_FALSE(second["profiles"].contains("x"));
  const auto after = core::xplane_trace_cache_stats();
  // One miss from the first call and one hit from the second: the changed elevation left the cache
  // key alone.
  EXPECT_EQ(after.misses - before.misses, 1);
  EXPECT_EQ(after.hits - before.hits, 1);

  payload["aircraft_ui_name"] = "Boeing 737";  // a detection input: a new entry
  EXPECT_EQ(decision(core::trace_xplane_profile_detection(payload)), "-|generic_b738_identity_without_zibo_datarefs");
  // Still counted from the start of the test, so two means exactly one more miss, caused by the
  // new aircraft name.
  EXPECT_EQ(core::xplane_trace_cache_stats().misses - before.misses, 2);

  const core::ProfileLoader loader;
  (void)core::trace_xplane_profile_detection(payload, &loader);  // a loader is never cached
  // The miss count stays at two after the call with a loader, which shows that this call did not
  // go through the cache counters as a miss.
  EXPECT_EQ(core::xplane_trace_cache_stats().misses - before.misses, 2);

  // Nine different ICAO codes, X0 to X8, join the two entries already stored. That would make
  // eleven, but the cache stays at its limit of eight.
  for (int i = 0; i < 9; ++i) {
    (void)core::trace_xplane_profile_detection(parse_json(R"({"aircraft_icao":"X)" + std::to_string(i) + R"("})"));
  }
  EXPECT_EQ(core::xplane_trace_cache_stats().entries, 8U);
}

TEST(XPlaneProfileTrace, ObservationEvidenceCopiesDoNotShareState) {
  const Json payload = parse_json(R"({"aircraft_icao":"C750","aircraft_ui_name":"Citation X"})");
  // This form returns evidence by value. The caller may change it, as the writes to the trace and
  // the c750 reason do below, and a second call for the same payload must still show the original
  // reason.
  core::XPlaneObservationEvidence first = core::resolve_xplane_observation_evidence(payload);
  EXPECT_TRUE(first.c750.is_exact);
  EXPECT_EQ(decision(first.trace), "c750|exact_c750_icao_with_citation_x_corroboration");
  EXPECT_FALSE(first.toliss["is_conflicted"].get<bool>());
  first.trace["reason"] = "changed";
  first.c750.reason = "changed";
  const core::XPlaneObservationEvidence second = core::resolve_xplane_observation_evidence(payload);
  EXPECT_EQ(second.trace["reason"], "exact_c750_icao_with_citation_x_corroboration");
  EXPECT_EQ(second.c750.reason, "exact_c750_icao_with_citation_x_corroboration");
}

TEST(XPlaneProfileTrace, FreshnessEntriesCountOnlyByTheirFreshWord) {
  // Ages and times move with every packet: payloads that differ only there share one cached
  // answer, typed or as JSON; a fresh word that flips is a new answer.
  core::clear_xplane_trace_cache();
  const char* transponder = "laminar/B738/knob/transponder_pos";
  const char* speedbrake = "laminar/B738/flt_ctrls/speedbrake_arm";
  Json zibo = parse_json(R"({"aircraft_icao":"B738","laminar/B738/knob/transponder_pos":3,)"
                         R"("laminar/B738/flt_ctrls/speedbrake_arm":1})");
  zibo["_aircraft_identity"] = parse_json(R"({"state":"stable","identity_generation":2,"profile_probe_generation":2})");
  // The three payloads hold the same members. The second differs from the first only in the two
  // numbers for time and age; the third takes the second's time, a larger age and a speedbrake
  // entry that is no longer fresh.
  const auto earlier = published_payload(zibo, {{transponder, true}, {speedbrake, true}}, 1700000000.5, 0.1);
  const auto later = published_payload(zibo, {{transponder, true}, {speedbrake, true}}, 1700000003.0, 0.4);
  const auto stale = published_payload(zibo, {{transponder, true}, {speedbrake, false}}, 1700000003.0, 2.6);
  const auto first = core::resolve_published_xplane_observation_evidence(*earlier);
  EXPECT_EQ(decision(first->trace), "zibo|generic_b738_identity_with_zibo_datarefs_promoted_to_zibo");
  // Compares pointers, not contents: the later payload must get back the very object made for the
  // earlier one. The next check asks the same of the JSON form, so both ways of reading lead to
  // one cache entry.
  EXPECT_EQ(core::resolve_published_xplane_observation_evidence(*later), first);
  EXPECT_EQ(core::resolve_xplane_observation_evidence_shared(later->json()), first);
  EXPECT_EQ(decision(core::resolve_published_xplane_observation_evidence(*stale)->trace),
            "-|generic_b738_identity_without_zibo_datarefs");
  // An entry with no boolean fresh word counts as not fresh, whatever else it holds.
  Json worded = later->json();
  // The text "yes" is not the boolean true, and the small age beside it does not help. The entry
  // counts as stale, so the two-key zibo rule fails as it did for the stale payload.
  worded["_field_freshness"][speedbrake] = parse_json(R"({"fresh":"yes","age_sec":0.2})");
  EXPECT_EQ(decision(core::resolve_xplane_observation_evidence_shared(worded)->trace),
            "-|generic_b738_identity_without_zibo_datarefs");
}

TEST(XPlaneProfileTrace, PublishedPayloadReadTypedAnswersAsItsJson) {
  const char* ff1 = "1-sim/ckpt/passSignsNosmockingSwitch/anim";
  const char* ff2 = "1-sim/lights/seatbelt_sign";
  const char* ff3 = "1-sim/ckpt/spoilerLever/stat";
  const char* ff4 = "1-sim/ckpt/landingLightLeftSwitch/anim";
  const Json identity = parse_json(R"({"state":"stable","identity_generation":2,"profile_probe_generation":2})");
  // The "ts" member is not a detection input; it is there so that the typed read has something to
  // pass over.
  Json ff = parse_json(R"({"aircraft_author":"FlightFactor","aircraft_ui_name":"Boeing 777","ts":1.0})");
  for (const char* key : {ff1, ff2, ff3, ff4}) ff[key] = 0;
  ff["_aircraft_identity"] = identity;
  Json zibo = parse_json(R"({"aircraft_icao":"B738","laminar/B738/knob/transponder_pos":3,)"
                         R"("laminar/B738/flt_ctrls/speedbrake_arm":1})");
  zibo["_aircraft_identity"] = identity;
  Json c750 = parse_json(R"({"aircraft_icao":"C750","aircraft_ui_name":"Citation X"})");
  c750["_aircraft_identity"] = identity;
  // The first key is the summary and nothing else is kept: the subset takes it whole.
  const Json summary_first = parse_json(R"({"_field_freshness_summary":null,"ts":1.0})");

  struct Case {
    Json members;
    std::vector<std::pair<const char*, bool>> fresh;
    const char* expected;
    bool written;  // the payload's JSON is written for the answer (the subset reads a member left null)
  };
  // Rows with a null expected decision check only that the typed and JSON reads agree. In the
  // second FlightFactor row all four keys are present but one is stale, and that is enough to lose
  // the profile. In the second zibo row the speedbrake has no freshness entry at all, which counts
  // the same as a stale one.
  const std::vector<Case> cases{
      {ff, {{ff1, true}, {ff2, true}, {ff3, true}, {ff4, true}}, "ff777|identity_exact_match:ff777", false},
      {ff, {{ff1, true}, {ff2, false}, {ff3, true}, {ff4, true}}, "-|flightfactor_777_without_v2_evidence", false},
      {zibo,
       {{"laminar/B738/knob/transponder_pos", true}, {"laminar/B738/flt_ctrls/speedbrake_arm", true}},
       "zibo|generic_b738_identity_with_zibo_datarefs_promoted_to_zibo",
       false},
      {zibo, {{"laminar/B738/knob/transponder_pos", true}}, "-|generic_b738_identity_without_zibo_datarefs", false},
      {c750, {{"aircraft_icao", true}}, "c750|exact_c750_icao_with_citation_x_corroboration", false},
      {c750, {{"sim/aircraft/view/acf_ICAO", false}}, nullptr, false},
      {summary_first, {{"ts", true}}, nullptr, true},
  };
  for (const Case& c : cases) {
    // Starting empty makes the typed read build the cached entry, so the JSON reads further down
    // can be shown to reuse it.
    core::clear_xplane_trace_cache();
    const auto payload = published_payload(c.members, c.fresh);
    const auto typed = core::resolve_published_xplane_observation_evidence(*payload);
    const auto [profile, reason] = core::resolve_xplane_profile_from_published(*payload);
    // Has to come before the first json() call below, which asks for the JSON itself and would
    // hide whether the typed read had needed it.
    EXPECT_EQ(payload->value_written(), c.written) << compact_text(c.members);
    // Read as JSON, the same detection subset: the cached answers are handed out again.
    const auto before = core::xplane_trace_cache_stats();
    const auto whole = core::resolve_xplane_observation_evidence_shared(payload->json());
    const auto [json_profile, json_reason] = core::resolve_xplane_profile_from_payload(payload->json());
    EXPECT_EQ(json_profile.value_or("-"), profile.value_or("-"));
    EXPECT_EQ(json_reason, reason);
    EXPECT_EQ(typed, whole) << compact_text(payload->json());
    // Two JSON reads were made since the counters were taken, yet together they add one hit to the
    // trace cache.
    EXPECT_EQ(core::xplane_trace_cache_stats().hits - before.hits, 1);
    EXPECT_EQ(compact_text(typed->trace), compact_text(whole->trace));
    EXPECT_EQ(compact_text(typed->c750.to_dict()), compact_text(whole->c750.to_dict()));
    if (c.expected != nullptr) {
      EXPECT_EQ(decision(typed->trace), c.expected) << compact_text(payload->json());
    }
  }
}

TEST(XPlaneProfileTrace, CarriedEvidenceOnlyWhileEveryDetectionReadStaysExactly) {
  // A stream of payloads, each after `base`: one that differs in anything the detection reads
  // is read anew; one that differs elsewhere only takes the last evidence. Either way the
  // evidence is what a full read of that payload gives.
  const char* transponder = "laminar/B738/knob/transponder_pos";
  const char* speedbrake = "laminar/B738/flt_ctrls/speedbrake_arm";
  const Json base = parse_json(
      R"({"sim":"xplane","aircraft_icao":"B738","aircraft_ui_name":"Boeing 737-800","manufacturer":"Boeing",)"
      R"("laminar/B738/knob/transponder_pos":3,"laminar/B738/flt_ctrls/speedbrake_arm":1,"ts":1.0,"gs_kts":120.5,)"
      R"("_aircraft_identity":{"state":"stable","identity_generation":2,"profile_probe_generation":2,"age_sec":0.1}})");
  using Fresh = std::vector<std::pair<const char*, bool>>;
  const Fresh fresh{{transponder, true}, {speedbrake, true}, {"aircraft_icao", true}, {"gs_kts", true}};
  const auto with = [&](const char* key, Json value) {
    Json out = base;
    out[key] = std::move(value);
    return out;
  };
  // The same places, one key another: an author where the time was.
  Json renamed = Json::object();
  // Rebuilds the object key by key so that each member keeps its place and value and only the name
  // "ts" changes. A comparison by place alone would miss that an author has appeared.
  for (auto it = base.begin(); it != base.end(); ++it) {
    renamed[it.key() == "ts" ? std::string("aircraft_author") : it.key()] = it.value();
  }
  Json reordered = Json::object();
  // Putting "ts" in first fixes its place at the front. The loop then assigns it again without
  // moving it, so the members and values equal those of base and only their order differs.
  reordered["ts"] = 1.0;
  for (auto it = base.begin(); it != base.end(); ++it) reordered[it.key()] = it.value();
  Json identity_age = base;
  identity_age["_aircraft_identity"]["age_sec"] = 0.4;
  Json generation = base;
  generation["_aircraft_identity"]["identity_generation"] = 3;

  struct Case {
    const char* name;
    Json members;
    Fresh fresh;
    bool reads_same;
  };
  // The last column says whether the evidence may be carried over from base. Changes are refused
  // on the strict side: 3 and 3.0 are equal numbers but different kinds, and a mere reorder counts
  // as different. The acf_ICAO row adds a freshness entry for a key that the payload does not
  // hold, and that too must force a new read.
  const std::vector<Case> cases{
      {"unread values", with("ts", 2.0), fresh, true},
      {"unread freshness", base, {{transponder, true}, {speedbrake, true}, {"aircraft_icao", true}, {"gs_kts", false}}, true},
      {"unread identity member", identity_age, fresh, true},
      {"probe value", with(transponder, 0), fresh, false},
      {"probe value kind", with(transponder, 3.0), fresh, false},
      {"identity text", with("aircraft_ui_name", "Zibo 737-800"), fresh, false},
      {"maker hint", with("manufacturer", "Laminar"), fresh, false},
      {"simulator name", with("sim", "xp12"), fresh, false},
      {"identity generation", generation, fresh, false},
      {"probe freshness", base, {{transponder, true}, {speedbrake, false}, {"aircraft_icao", true}, {"gs_kts", true}}, false},
      {"icao freshness always read", base,
       {{transponder, true}, {speedbrake, true}, {"aircraft_icao", true}, {"gs_kts", true},
        {"sim/aircraft/view/acf_ICAO", false}},
       false},
      {"key renamed", renamed, fresh, false},
      {"keys reordered", reordered, fresh, false},
  };
  // Each case twice: maps indexed apart, and maps indexed with one kept index, as the
  // listener's are (maps of the same keys then share a key layout, read by places), the base
  // given twice first so the places are kept from one comparison to the next.
  for (const bool indexed : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(indexed ? "indexed" : "apart");
      // A new carry for each case, so that what it remembers comes only from base and not from the
      // case before.
      core::XPlaneEvidenceCarry carry;
      core::FreshnessKeyIndex kept;
      core::FreshnessKeyIndex* index = indexed ? &kept : nullptr;
      // Starts as true so that the first call has to set it to false: with nothing read before,
      // there is nothing to carry.
      bool reads_same = true;
      const auto first =
          carry.evidence(published_payload(base, fresh, 1700000000.5, 0.1, index), reads_same);
      EXPECT_FALSE(reads_same) << c.name;
      if (indexed) {
        EXPECT_EQ(carry.evidence(published_payload(base, fresh, 1700000001.5, 0.2, index), reads_same),
                  first)
            << c.name;
        EXPECT_TRUE(reads_same) << c.name;
      }
      // Kept in a variable because the last check of the loop asks this same payload whether its
      // JSON was written.
      const auto next = published_payload(c.members, c.fresh, 1700000003.0, 0.4, index);
      const auto carried = carry.evidence(next, reads_same);
      EXPECT_EQ(reads_same, c.reads_same) << c.name;
      if (c.reads_same) {
        // Pointer equality again. When the reads differ, only the contents are compared below,
        // since a new read may make a new object.
        EXPECT_EQ(carried, first) << c.name;
      }
      // Without this the full read could be answered from the entry that the carry has just used,
      // and the comparison would prove nothing.
      core::clear_xplane_trace_cache();
      const auto full = core::resolve_published_xplane_observation_evidence(*published_payload(c.members, c.fresh));
      EXPECT_EQ(compact_text(carried->trace), compact_text(full->trace)) << c.name;
      EXPECT_EQ(compact_text(carried->c750.to_dict()), compact_text(full->c750.to_dict())) << c.name;
      EXPECT_EQ(compact_text(carried->toliss), compact_text(full->toliss)) << c.name;
      EXPECT_FALSE(next->value_written()) << c.name;
    }
  }
}

TEST(XPlaneProfileTrace, CarriedTraceIsTheFreshTraceOfEveryPayloadInAStream) {
  // One carry over a stream of payloads whose reads change, go stale and come back; each
  // answer is what a fresh trace of the same payload gives, and only a payload whose subset
  // is exactly the last traced one's is carried (a cache hit without a miss).
  const char* transponder = "laminar/B738/knob/transponder_pos";
  const char* speedbrake = "laminar/B738/flt_ctrls/speedbrake_arm";
  const Json base = parse_json(
      R"({"sim":"xplane","aircraft_icao":"B738","aircraft_ui_name":"Boeing 737-800",)"
      R"("laminar/B738/knob/transponder_pos":3,"laminar/B738/flt_ctrls/speedbrake_arm":1,"ts":1.0,"gs_kts":120.5,)"
      R"("_aircraft_identity":{"state":"stable","identity_generation":2,"profile_probe_generation":2,"age_sec":0.1}})");
  using Fresh = std::vector<std::pair<const char*, bool>>;
  const Fresh fresh{{transponder, true}, {speedbrake, true}, {"aircraft_icao", true}, {"gs_kts", true}};
  const Fresh speedbrake_stale{{transponder, true}, {speedbrake, false}, {"aircraft_icao", true}, {"gs_kts", true}};
  const auto with = [&](const char* key, Json value) {
    Json out = base;
    out[key] = std::move(value);
    return out;
  };
  Json identity_moved = base;
  identity_moved["_aircraft_identity"]["identity_generation"] = 3;
  // Removes a member that detection does not use but leaves its freshness entry in the list. The
  // decision stays zibo, although the set of keys has changed.
  Json fewer = base;
  fewer.erase("gs_kts");

  // Only two steps have counter checks: carried means one hit and no miss, cleared means one miss.
  // Traced and written are checked by content alone, as a payload seen earlier in the stream can
  // still be found in the cache.
  enum class Step { traced, carried, cleared, written };
  struct Case {
    const char* name;
    Json members;
    Fresh fresh;
    Step step;
    const char* expected;  // the decision, where the step pins it
  };
  const char* zibo = "zibo|generic_b738_identity_with_zibo_datarefs_promoted_to_zibo";
  const char* generic = "-|generic_b738_identity_without_zibo_datarefs";
  // The order of the rows is part of the test, because each is judged against the row before it.
  // For example, "it stays stale" can be carried only since the stale speedbrake was traced just
  // above. The two NaN rows come last: NaN is not equal even to itself, so repeating the payload
  // does not make its reads the same.
  const std::vector<Case> cases{
      {"first", base, fresh, Step::traced, zibo},
      {"the same reads", base, fresh, Step::carried, zibo},
      {"an unread value moves", with("ts", 2.0), fresh, Step::carried, zibo},
      {"an unread entry goes stale", base,
       {{transponder, true}, {speedbrake, true}, {"aircraft_icao", true}, {"gs_kts", false}}, Step::carried, zibo},
      {"a probe value moves", with(speedbrake, 0), fresh, Step::traced, nullptr},
      {"its kind moves", with(speedbrake, 0.0), fresh, Step::traced, nullptr},
      {"back to the first reads", base, fresh, Step::traced, zibo},
      {"a probe goes stale", base, speedbrake_stale, Step::traced, generic},
      {"it stays stale", with("ts", 3.0), speedbrake_stale, Step::carried, generic},
      {"it comes back", base, fresh, Step::traced, zibo},
      {"the identity moves", identity_moved, fresh, Step::traced, nullptr},
      {"a key goes", fewer, fresh, Step::traced, zibo},
      {"the cache is emptied", fewer, fresh, Step::cleared, zibo},
      {"the JSON is written", fewer, fresh, Step::written, zibo},
      {"typed again", fewer, fresh, Step::traced, zibo},
      {"a value no key can hold", with(transponder, std::nan("")), fresh, Step::traced, nullptr},
      {"and again", with(transponder, std::nan("")), fresh, Step::traced, nullptr},
  };
  core::clear_xplane_trace_cache();
  core::XPlaneTraceCarry carry;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties the cache but leaves the carry as it is. The miss expected below shows that the
    // carry does not go on answering from a trace the cache has dropped.
    if (c.step == Step::cleared) core::clear_xplane_trace_cache();
    const auto payload = published_payload(c.members, c.fresh);
    if (c.step == Step::written) (void)payload->json();
    const auto before = core::xplane_trace_cache_stats();
    // The counters are read right before and after this call, because the full trace further down
    // uses the same cache and would add to them.
    const std::string carried = compact_text(carry.trace(*payload));
    const auto after = core::xplane_trace_cache_stats();
    if (c.step == Step::carried) {
      EXPECT_EQ(after.hits - before.hits, 1);
      EXPECT_EQ(after.misses, before.misses);
    }
    if (c.step == Step::cleared) {
      EXPECT_EQ(after.misses - before.misses, 1);
    }
    // A second payload with the same members, brought to the same written or unwritten state, so
    // the full trace cannot profit from anything the carry did to the first.
    const auto fresh_payload = published_payload(c.members, c.fresh);
    if (c.step == Step::written) (void)fresh_payload->json();
    const Json full = core::trace_published_xplane_profile_detection(*fresh_payload);
    EXPECT_EQ(carried, compact_text(full));
    if (c.expected != nullptr) {
      EXPECT_EQ(decision(full), c.expected);
    }
    // The carry may cause the JSON to be written only where a plain trace would do so too.
    EXPECT_EQ(payload->value_written(), fresh_payload->value_written());
  }
}

}  // namespace
