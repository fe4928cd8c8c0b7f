/*
 * Checks how a tracker turns successive source readings into event records. Each observe() call
 * passes a context, raw values and side tables for freshness, presence, age and declared zeros;
 * the tracker compares them with what it kept from earlier calls, so the order of calls within a
 * test decides the expected records. The context also identifies the scope: a new connector
 * instance or profile resets the kept states, as do the invalidate calls, while finish() closes
 * the scope with a summary. Some checks compare serialized text, so key order and number format
 * count there too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "flyvane_v2/core/nav/nav_fma_automatic.hpp"
#include "support/json.hpp"

namespace flyvane_v2::core::nav_fma_automatic {
namespace {

using test::compact_text;
using test::parse_json;

// The indexes follow the table's order, which is also the order of the records that observe()
// returns. Checks such as out[7] depend on it.
const std::string kLat(FBW_SOURCES[0]);
const std::string kLatArm(FBW_SOURCES[1]);
const std::string kVert(FBW_SOURCES[2]);
const std::string kVertArm(FBW_SOURCES[3]);

// Calls differ only in sample time, so they stay in one scope and cause no reset. No sample
// sequence is set, which leaves the order check out of play unless a test sets one.
SourceContext fbw_context(std::int64_t sample_ns = 1'000'000'000) {
  SourceContext c{"msfs", "fbw_a32nx"};
  c.operational_session_id = "ops-1";
  c.flight_id = 42;
  c.source_generation = 1;
  c.identity_generation = 2;
  c.profile_generation = 3;
  c.sample_monotonic_ns = sample_ns;
  c.sample_utc = "2026-01-01T00:00:00Z";
  c.connector_instance_id = "conn-a";
  c.age_basis = "same_process_monotonic";
  // The age for sources that have no entry of their own in the ages table.
  c.source_age_ms = 40.0;
  return c;
}

// Every FBW source with the same freshness and presence.
struct FbwReadings {
  Json values = Json::object();
  Json freshness = Json::object();
  Json presence = Json::object();
  // Empty by default, as is ages: a test adds an entry only for a source whose zero is declared
  // meaningful or whose age is its own.
  Json zero = Json::object();
  Json ages = Json::object();
  // One freshness and one presence apply to the four sources, so a test that changes either
  // expects four records, one for each source.
  FbwReadings(const Json& lat, const Json& lat_arm, const Json& vert, const Json& vert_arm, const char* fresh = "FRESH",
              const char* proven = "PROVEN") {
    values[kLat] = lat;
    values[kLatArm] = lat_arm;
    values[kVert] = vert;
    values[kVertArm] = vert_arm;
    for (const auto& name : {kLat, kLatArm, kVert, kVertArm}) {
      freshness[name] = fresh;
      presence[name] = proven;
    }
  }
  // Hands out pointers to the members, so this object must outlive the observe() call, and an edit
  // between two calls is seen by the second. The order is that of Readings, with ages before zero,
  // not that of the members above.
  [[nodiscard]] AutomaticNavFmaTracker::Readings readings() const { return {&freshness, &presence, &ages, &zero}; }
};

// Records without a source, such as PERIODIC_CONTEXT, have a null source_name and appear as the
// bare type.
std::vector<std::string> types_of(const std::vector<Json>& records) {
  std::vector<std::string> out;
  for (const Json& r : records) {
    std::string type = r["event_type"].get<std::string>();
    if (!r["source_name"].is_null()) type += " " + r["source_name"].get<std::string>();
    out.push_back(type);
  }
  return out;
}

TEST(NavFmaTracker, FirstObservationRecordsEverySourceInTheFixedKeyOrder) {
  AutomaticNavFmaTracker tracker;
  FbwReadings r(Json(20), Json(3), Json(41), Json(17));
  r.ages[kLat] = 12.5;
  r.ages[kLatArm] = -1;  // not an age
  const std::vector<Json> out = tracker.observe(fbw_context(), r.values, r.readings());
  EXPECT_EQ(types_of(out), (std::vector<std::string>{
                               "SOURCE_AVAILABLE " + kLat, "INITIAL_SNAPSHOT " + kLat, "SOURCE_AVAILABLE " + kLatArm,
                               "INITIAL_SNAPSHOT " + kLatArm, "SOURCE_AVAILABLE " + kVert, "INITIAL_SNAPSHOT " + kVert,
                               "SOURCE_AVAILABLE " + kVertArm, "INITIAL_SNAPSHOT " + kVertArm, "PERIODIC_CONTEXT"}));
  // Four sources with two records each, plus one context record.
  EXPECT_EQ(tracker.events_observed, 9);
  // The full text fixes the key order and the number format: 20 stays an integer. It also shows
  // that the received times repeat the sample times when the context sets none, and that the
  // source's own age of 12.5 wins over the context's 40.0.
  EXPECT_EQ(
      compact_text(out[1]),
      R"({"schema_version":"flyvane_v2.nav_fma_automatic_observation.v1","event_type":"INITIAL_SNAPSHOT",)"
      R"("simulator":"msfs","simulator_version":null,"aircraft_icao":null,"aircraft_profile":"fbw_a32nx",)"
      R"("detected_aircraft_identity":null,"aircraft_addon_version":null,"operational_session_id":"ops-1",)"
      R"("flight_id":42,"source_generation":1,"identity_generation":2,"profile_generation":3,)"
      R"("sample_monotonic_ns":1000000000,"sample_utc":"2026-01-01T00:00:00Z",)"
      R"("received_monotonic_ns":1000000000,"received_utc":"2026-01-01T00:00:00Z",)"
      R"("source_observed_monotonic_ns":null,"source_observed_utc":null,"source_sample_sequence":null,)"
      R"("connector_instance_id":"conn-a","age_basis":"same_process_monotonic","transport_delay_ms":null,)"
      R"("source_age_ms":12.5,"adapter_name":"fbw_a32nx_fma_shim_v1","source_name":"L:A32NX_FMA_LATERAL_MODE",)"
      R"("source_type":"simconnect_lvar","source_data_type":"float64_transport","raw_value":20,)"
      R"("raw_value_valid":true,"source_presence":"PROVEN","source_freshness":"FRESH",)"
      R"("source_authority":"PINNED_PRODUCER_CONTRACT_INSTALLED_VERSION_UNVERIFIED",)"
      R"("diagnostic_capability":"PROVEN_DECODED","source_contract_scope":"fbw_a32nx_v2024.1.0_v2020.15.0_76db0ae",)"
      R"("lateral_active":"NAV","lateral_armed":null,"vertical_active":null,"vertical_armed":null,)"
      R"("ap_state":null,"fd_state":null,"selected_nav_source":null,)"
      R"("interpretation_status":"DECODED_DIAGNOSTIC","limitation_reason":null,"authority_eligible":false,)"
      R"("raw_changed_since_last_fresh":false})");
  // The available record carries the reason and no change flag.
  EXPECT_EQ(out[0]["limitation_reason"], "simconnect_lvar_presence_unverified");
  EXPECT_EQ(out[0]["interpretation_status"], "UNKNOWN");
  EXPECT_FALSE(out[0].contains("raw_changed_since_last_fresh"));
  // A bad age falls to null, not to the context's.
  EXPECT_TRUE(out[3]["source_age_ms"].is_null());
  // With no entry in ages at all, unlike with a bad one, the context's age is used.
  EXPECT_EQ(out[5]["source_age_ms"], 40.0);
  // Armed values are bit sets listed from the lowest bit: 3 is 1 + 2, giving NAV and LOC.
  EXPECT_EQ(compact_text(out[3]["lateral_armed"]), R"(["NAV","LOC"])");
  // 17 is 1 + 16, so bits 0 and 4 are set.
  EXPECT_EQ(compact_text(out[7]["vertical_armed"]), R"(["ALT","GS"])");
  EXPECT_EQ(out[8]["limitation_reason"], "bounded_context");

  // The same readings (an integer now given as a float) within 30 s: nothing.
  FbwReadings same(Json(20.0), Json(3), Json(41), Json(17));
  // The last context record was at 1 s and this sample is at 29 s, so 28 s have passed. 20.0 and
  // 20 compare as equal, so no change is seen either.
  EXPECT_TRUE(tracker.observe(fbw_context(29'000'000'000), same.values, same.readings()).empty());
}

TEST(NavFmaTracker, ChangesStalenessAndRecoveryCountAsTheTableSays) {
  AutomaticNavFmaTracker tracker;
  // Takes whole seconds. The samples run from 1 s to 5 s, short of the 30 s context interval, so
  // no context record gets into the counts.
  const auto ctx = [](std::int64_t s) { return fbw_context(s * 1'000'000'000); };
  FbwReadings a(Json(20), Json(0), Json(41), Json(0));
  (void)tracker.observe(ctx(1), a.values, a.readings());

  // A value change decodes and is copied as a decoded change.
  FbwReadings b(Json(30), Json(0), Json(41), Json(0));
  std::vector<Json> out = tracker.observe(ctx(2), b.values, b.readings());
  EXPECT_EQ(types_of(out), (std::vector<std::string>{"RAW_MODE_CHANGE " + kLat, "DECODED_MODE_CHANGE " + kLat}));
  EXPECT_EQ(out[1]["lateral_active"], "LOC_CPT");
  EXPECT_EQ(tracker.raw_transitions, 1);
  EXPECT_EQ(tracker.decoded_transitions, 1);

  // Stale with a reading: carried, but not valid, not decoded, presence unknown.
  FbwReadings stale(Json(30), Json(0), Json(41), Json(0), "STALE");
  out = tracker.observe(ctx(3), stale.values, stale.readings());
  // Freshness turned stale for the four sources at once, so each gives one record, and
  // source_stale_count rises by the same four.
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0]["event_type"], "SOURCE_STALE");
  EXPECT_EQ(out[0]["raw_value"], 30);
  EXPECT_EQ(out[0]["raw_value_valid"], false);
  EXPECT_EQ(out[0]["source_presence"], "UNKNOWN");
  EXPECT_TRUE(out[0]["lateral_active"].is_null());
  EXPECT_EQ(out[0]["limitation_reason"], "source_stale");
  EXPECT_EQ(tracker.source_stale_count, 4);

  // Back with the same value: recovered, no raw transition; a different value counts.
  FbwReadings back(Json(30), Json(0), Json(22), Json(0));
  // The comparison is with the last fresh value, not the stale one. Lateral was 30 and is 30
  // again; vertical was 41 and is now 22.
  out = tracker.observe(ctx(4), back.values, back.readings());
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0]["event_type"], "SOURCE_RECOVERED");
  EXPECT_EQ(out[0]["raw_changed_since_last_fresh"], false);
  EXPECT_EQ(out[2]["raw_changed_since_last_fresh"], true);
  EXPECT_EQ(out[2]["vertical_active"], "CLB");
  // Rises from 1 to 2 although the record is a SOURCE_RECOVERED: a value that changed across the
  // gap still counts as a raw transition.
  EXPECT_EQ(tracker.raw_transitions, 2);
  EXPECT_EQ(tracker.decoded_transitions, 1);  // only RAW_MODE_CHANGE records count decoded

  // Presence then zero safety change with the value kept.
  FbwReadings unproven(Json(30), Json(0), Json(22), Json(0), "FRESH", "MAYBE");
  out = tracker.observe(ctx(5), unproven.values, unproven.readings());
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0]["event_type"], "SOURCE_PRESENCE_CHANGED");
  // "MAYBE" is not a known presence word and is reported as UNKNOWN, not passed through.
  EXPECT_EQ(out[0]["source_presence"], "UNKNOWN");
  EXPECT_EQ(out[0]["limitation_reason"], "simconnect_lvar_presence_unverified");
  // The armed source reads 0, and with unproven presence the reason says that this zero is
  // ambiguous too.
  EXPECT_EQ(out[1]["limitation_reason"], "simconnect_lvar_presence_unverified_zero_ambiguous");
}

TEST(NavFmaTracker, ProvenZeroIsAmbiguousUntilDeclaredAndUnproducedBitsAreInvalid) {
  AutomaticNavFmaTracker tracker;
  FbwReadings r(Json(0), Json(0), Json(0), Json(2));
  std::vector<Json> out = tracker.observe(fbw_context(), r.values, r.readings());
  ASSERT_EQ(out.size(), 9u);
  EXPECT_TRUE(out[1]["lateral_active"].is_null());
  // Even with proven presence a zero is not decoded while the zero table has no entry for the
  // source.
  EXPECT_EQ(out[1]["limitation_reason"], "fmgc_bus_not_normal_zero_ambiguous");
  // Record 7 is the snapshot of the vertical armed source. Its value 2 sets bit 1, which the
  // source does not produce.
  EXPECT_EQ(out[7]["interpretation_status"], "INVALID");
  EXPECT_EQ(out[7]["limitation_reason"], "bit_not_produced_by_source");

  // The raw value stays 0 and only its meaning changes. The record is therefore an interpretation
  // change, now decoded as NONE, and not a raw mode change.
  r.zero[kLat] = true;
  r.values[kVertArm] = 128;  // above bit 6: not flagged, outside the contract
  out = tracker.observe(fbw_context(2'000'000'000), r.values, r.readings());
  ASSERT_EQ(out.size(), 2u);  // a change without a decoded value has no decoded copy
  EXPECT_EQ(out[0]["event_type"], "SOURCE_INTERPRETATION_CHANGED");
  EXPECT_EQ(out[0]["lateral_active"], "NONE");
  EXPECT_EQ(out[1]["event_type"], "RAW_MODE_CHANGE");
  // 128 is bit 7. A value outside the contract is UNKNOWN, whereas the 2 above was INVALID.
  EXPECT_EQ(out[1]["interpretation_status"], "UNKNOWN");
  EXPECT_EQ(out[1]["limitation_reason"], "fbw_value_outside_documented_contract");
}

TEST(NavFmaTracker, FreshWithoutAUsableValueIsInvalidOrMissing) {
  struct Row {
    const char* name;
    Json values;
    const char* freshness;
    const char* event;
    // The source_freshness expected in the record, as opposed to the word handed in through
    // freshness above.
    const char* state;
    const char* reason;
  };
  // Raw values are not converted: the text "20" and true are both rejected as numbers. Freshness
  // words must match exactly, so lower-case "fresh" does not count as FRESH. A source called fresh
  // that has no value at all is missing, not invalid.
  const Row rows[] = {
      {"text", parse_json(R"({"L:A32NX_FMA_LATERAL_MODE": "20"})"), "FRESH", "SOURCE_INVALID", "INVALID",
       "invalid_raw_value"},
      {"boolean", parse_json(R"({"L:A32NX_FMA_LATERAL_MODE": true})"), "FRESH", "SOURCE_INVALID", "INVALID",
       "invalid_raw_value"},
      {"no entry", Json::object(), "FRESH", "SOURCE_MISSING", "MISSING", "simconnect_fma_sample_missing"},
      {"odd freshness", parse_json(R"({"L:A32NX_FMA_LATERAL_MODE": 20})"), "fresh", "SOURCE_MISSING", "UNKNOWN",
       "source_timestamp_or_age_unverified"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AutomaticNavFmaTracker tracker;
    // Only the lateral source gets an entry.
    Json freshness = Json::object();
    freshness[kLat] = row.freshness;
    const std::vector<Json> out = tracker.observe(fbw_context(), row.values, {.freshness = &freshness});
    ASSERT_GE(out.size(), 1u);
    EXPECT_EQ(out[0]["event_type"], row.event);
    EXPECT_EQ(out[0]["source_freshness"], row.state);
    EXPECT_EQ(out[0]["limitation_reason"], row.reason);
    // In each row the fourth is the lateral source, so the counter takes in INVALID and MISSING as
    // well as UNKNOWN.
    EXPECT_EQ(tracker.source_unknown_count, 4);  // the three others have no freshness: UNKNOWN
  }
  // JSON text has no way to write NaN, so this case cannot be a row of the parsed table and builds
  // its value directly.
  AutomaticNavFmaTracker nan_tracker;
  Json values = Json::object();
  values[kLat] = std::nan("");
  Json freshness = Json::object();
  freshness[kLat] = "FRESH";
  EXPECT_EQ(nan_tracker.observe(fbw_context(), values, {.freshness = &freshness})[0]["event_type"], "SOURCE_INVALID");
}

TEST(NavFmaTracker, XplaneSourcesStayRawAndMissingMeansNoReply) {
  AutomaticNavFmaTracker tracker;
  SourceContext c{"xplane", "zibo"};
  Json values = Json::object();
  Json freshness = Json::object();
  values[std::string(ZIBO_SOURCES[4])] = 3;
  freshness[std::string(ZIBO_SOURCES[4])] = "FRESH";
  freshness[std::string(ZIBO_SOURCES[0])] = "MISSING";
  const std::vector<Json> out = tracker.observe(c, values, {.freshness = &freshness});
  // The four sources without a usable value give one record each. The fifth gives two, available
  // and snapshot, and the snapshot is the last, at index 5.
  ASSERT_EQ(out.size(), 6u);  // no sample time: no context record
  EXPECT_EQ(out[0]["limitation_reason"], "rref_no_reply");
  EXPECT_EQ(out[0]["source_type"], "xplane_rref");
  const Json& thrust = out[5];
  EXPECT_EQ(thrust["event_type"], "INITIAL_SNAPSHOT");
  EXPECT_EQ(thrust["limitation_reason"], "zibo_producer_enum_unverified");
  EXPECT_EQ(thrust["source_data_type"], "float32_transport");
  const std::vector<std::string> keys = test::keys_of(thrust);
  // The indexes below count back from size(), which is unsigned and would wrap around on a shorter
  // list.
  ASSERT_GE(keys.size(), 3u);
  // thrust_mode goes in between the common fields and the change flag; FBW records do not have
  // this key.
  EXPECT_EQ(keys[keys.size() - 3], "authority_eligible");
  EXPECT_EQ(keys[keys.size() - 2], "thrust_mode");
  EXPECT_EQ(keys.back(), "raw_changed_since_last_fresh");
  // The raw value 3 is carried without a decoded mode, since the meaning of the producer's numbers
  // is unverified.
  EXPECT_TRUE(thrust["thrust_mode"].is_null());
  EXPECT_TRUE(thrust["source_contract_scope"].is_null());
}

TEST(NavFmaTracker, SequenceOrderAndPeriodicContext) {
  AutomaticNavFmaTracker tracker;
  FbwReadings r(Json(20), Json(0), Json(41), Json(0));
  SourceContext c = fbw_context(10'000'000'000);
  c.source_sample_sequence = 5;
  EXPECT_EQ(tracker.observe(c, r.values, r.readings()).size(), 9u);
  const std::int64_t observed = tracker.events_observed;
  // Equal: nothing; smaller: one reordered record, states untouched.
  EXPECT_TRUE(tracker.observe(c, r.values, r.readings()).empty());
  // The late sample carries a changed value on purpose, to show that the value is not taken over.
  c.source_sample_sequence = 4;
  FbwReadings changed(Json(30), Json(0), Json(41), Json(0));
  std::vector<Json> out = tracker.observe(c, changed.values, changed.readings());
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]["event_type"], "SOURCE_INVALID");
  EXPECT_EQ(out[0]["limitation_reason"], "reordered_source_sample");
  // The repeated sample added nothing to the counter; the reordered one added only its own record.
  EXPECT_EQ(tracker.events_observed, observed + 1);
  c.source_sample_sequence = 6;
  // Still a change from 20 to 30, which proves that the refused sample left the kept value alone.
  EXPECT_EQ(types_of(tracker.observe(c, changed.values, changed.readings()))[0], "RAW_MODE_CHANGE " + kLat);

  // Context records: 1 ns short of 30 s none, exactly 30 s one, backwards none.
  const struct {
    // The first context record was at 10 s, so the next is due at 40 s, and 70 s is again exactly
    // 30 s after that one.
    std::int64_t ns;
    bool context;
  } times[] = {{39'999'999'999, false}, {40'000'000'000, true}, {20'000'000'000, false}, {70'000'000'000, true}};
  std::int64_t sequence = 7;
  for (const auto& t : times) {
    SCOPED_TRACE(t.ns);
    c.sample_monotonic_ns = t.ns;
    // The sequence keeps rising while the clock steps back. Otherwise the 20 s sample would be
    // refused as reordered and the time rule would not be reached.
    c.source_sample_sequence = sequence++;
    out = tracker.observe(c, changed.values, changed.readings());
    EXPECT_EQ(out.size(), t.context ? 1u : 0u);
  }
}

TEST(NavFmaTracker, ScopeResetsSupersedeTheOldConnectorUntilFinish) {
  AutomaticNavFmaTracker tracker;
  FbwReadings r(Json(20), Json(0), Json(41), Json(0));
  (void)tracker.observe(fbw_context(), r.values, r.readings());
  SourceContext next = fbw_context();
  // The ids and generations stay the same; a different connector instance alone is enough for a
  // reset.
  next.connector_instance_id = "conn-b";
  std::vector<Json> out = tracker.observe(next, r.values, r.readings());
  // One reset record, then the nine of a first observation, because the kept states were cleared.
  ASSERT_EQ(out.size(), 10u);
  EXPECT_EQ(out[0]["event_type"], "SOURCE_GENERATION_CHANGED");
  EXPECT_EQ(out[0]["limitation_reason"], "identity_or_source_reset");
  EXPECT_EQ(out[1]["event_type"], "SOURCE_AVAILABLE");
  EXPECT_EQ(tracker.source_generation_resets, 1);
  // The old instance is refused and counted.
  EXPECT_TRUE(tracker.observe(fbw_context(), r.values, r.readings()).empty());
  EXPECT_EQ(tracker.late_source_packets, 1);

  // A profile without adapter changes nothing; one with an adapter resets as a profile change.
  SourceContext zibo_on_msfs = next;
  zibo_on_msfs.profile = "zibo";
  // Zibo has no adapter on msfs. The scope of conn-b stays current, so the next context is still
  // compared with the fbw profile.
  EXPECT_TRUE(tracker.observe(zibo_on_msfs, r.values, r.readings()).empty());
  SourceContext fenix = next;
  fenix.profile = "fenix";
  out = tracker.observe(fenix, r.values, r.readings());
  // The reset record and a single record saying that this profile has no source, in place of one
  // for each source.
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0]["event_type"], "PROFILE_CHANGED");
  EXPECT_EQ(out[1]["event_type"], "SOURCE_MISSING");
  EXPECT_EQ(out[1]["limitation_reason"], "no_exact_nav_fma_source_contract");
  EXPECT_EQ(out[1]["adapter_name"], "fenix_source_gap_v1");
  // The no-source record comes once per scope, without context records.
  fenix.sample_monotonic_ns = 99'000'000'000;
  // 99 s is far past the context interval, so the silence is not a matter of time.
  EXPECT_TRUE(tracker.observe(fenix, r.values, r.readings()).empty());

  const std::vector<Json> end = tracker.finish();
  ASSERT_EQ(end.size(), 2u);
  EXPECT_EQ(end[0]["event_type"], "FLIGHT_SESSION_END");
  EXPECT_EQ(end[0]["limitation_reason"], "diagnostic_session_end");
  EXPECT_EQ(end[1]["event_type"], "CAPTURE_SUMMARY");
  // 9 + 10 + 2 = 21 events, and the two resets are the connector and the profile change. The two
  // records of finish() are not counted, as the check after it confirms.
  EXPECT_EQ(compact_text(end[1]["capture_summary"]),
            R"({"events_observed":21,"raw_transitions":0,"decoded_transitions":0,"source_unknown_count":0,)"
            R"("source_stale_count":0,"source_generation_resets":2})");
  EXPECT_EQ(test::keys_of(end[1]).back(), "capture_summary");
  EXPECT_TRUE(tracker.finish().empty());
  EXPECT_EQ(tracker.events_observed, 21);
  // finish forgot the superseded instance.
  EXPECT_FALSE(tracker.observe(fbw_context(), r.values, r.readings()).empty());
}

TEST(NavFmaTracker, InvalidationsEmitOnceEachAndLeadBackWithoutAReset) {
  AutomaticNavFmaTracker tracker;
  // Before the first observation there is no scope to end, so the three calls return nothing.
  EXPECT_TRUE(tracker.invalidate_source().empty());
  EXPECT_TRUE(tracker.invalidate_profile("fenix").empty());
  EXPECT_TRUE(tracker.finish().empty());
  FbwReadings r(Json(20), Json(0), Json(41), Json(0));
  (void)tracker.observe(fbw_context(), r.values, r.readings());

  std::vector<Json> out = tracker.invalidate_source();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]["event_type"], "SOURCE_GENERATION_CHANGED");
  EXPECT_EQ(out[0]["limitation_reason"], "source_detached");
  // A second call in a row is not swallowed: it gives its own record and counts as another reset.
  EXPECT_EQ(tracker.invalidate_source("again").size(), 1u);
  EXPECT_EQ(tracker.source_generation_resets, 2);
  // Back to observing: first-state records, no reset record.
  out = tracker.observe(fbw_context(), r.values, r.readings());
  EXPECT_EQ(out[0]["event_type"], "SOURCE_AVAILABLE");

  out = tracker.invalidate_profile("fenix");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]["event_type"], "PROFILE_CHANGED");
  // The record already carries the new profile and its adapter, not those being left.
  EXPECT_EQ(out[0]["aircraft_profile"], "fenix");
  EXPECT_EQ(out[0]["adapter_name"], "fenix_source_gap_v1");
  EXPECT_EQ(out[0]["limitation_reason"], "profile_changed");
  // A profile without adapter goes idle silently.
  EXPECT_TRUE(tracker.invalidate_profile("zibo").empty());
  // Two source invalidations and two profile changes: the silent one to zibo counts although it
  // gives no record.
  EXPECT_EQ(tracker.source_generation_resets, 4);
  // The tracker is idle after the change to zibo, so there is no session to close and no summary.
  EXPECT_TRUE(tracker.finish().empty());
}

}  // namespace
}  // namespace flyvane_v2::core::nav_fma_automatic
