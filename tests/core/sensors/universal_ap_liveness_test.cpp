/*
 * Tests two pieces that work on autopilot readings. The packet check takes a raw diagnostics
 * payload and the current time, and yields the accepted readings or an invalid result. The
 * liveness tracker is fed readings call after call and decides whether the autopilot has been seen
 * driving: UNKNOWN at first, PROVEN after a qualifying change, or NOT_PROVEN after a long enough
 * idle stretch. Because the tracker compares each call with the one before, the order and
 * timestamps of calls within a test matter, and each scenario starts from a new tracker.
 */
#include "flyvane_v2/core/sensors/universal_ap_liveness.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>
#include <vector>

#include "support/json.hpp"

namespace flyvane_v2::core {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

using ::flyvane_v2::test::parse_json;

// The packet tests pass this instant in as the current time, so their age limits do not depend on
// the machine clock. Changing it shifts the meaning of the timestamps written out in the rows.
const iso_time::SystemTime kNow = iso_time::parse_iso8601("2024-05-01T10:20:30Z").value();

// Builds a payload that passes the envelope checks: a fresh identity state, the same generation 7
// outside and inside the block, the expected schema, and one usable source. Whether it is accepted
// then rests on the timestamp alone.
Json ap_packet(const char* observed_at_utc) {
  Json payload = parse_json(R"({
    "aircraft_identity_refresh_state": "fresh", "aircraft_identity_generation": 7,
    "msfs_universal_ap_diagnostics": {"schema_version": "flyvane_v2.msfs_universal_ap_raw.v1",
      "aircraft_identity_generation": 7, "raw_ap": {"AUTOPILOT HEADING LOCK": 1}}})");
  // The literal leaves this key out, so it has to be set here; tests that need a bad or missing
  // part change the returned payload afterwards.
  payload["msfs_universal_ap_diagnostics"]["observed_at_utc"] = observed_at_utc;
  return payload;
}

TEST(MsfsStandardApPacket, ReadingTimeWindowAndOffsets) {
  struct Row {
    const char* name;
    const char* observed;
    bool valid;
  };
  // Both ends of the window are inclusive, and each is paired with a row one microsecond beyond
  // it. Against 10:20:30, a reading from 10:20:27.500000 is exactly 2.5 s old and passes, while
  // 10:20:27.499999 fails; ahead of now, 0.5 s passes and 0.500001 s fails. An offset is required,
  // but it need not be UTC: 12:20:30+02:00 is the same instant as 10:20:30Z.
  const std::vector<Row> rows = {
      {"exactly 2.5 s old", "2024-05-01T10:20:27.500000Z", true},
      {"just older", "2024-05-01T10:20:27.499999Z", false},
      {"half a second ahead", "2024-05-01T10:20:30.500000Z", true},
      {"further ahead", "2024-05-01T10:20:30.500001Z", false},
      {"explicit utc offset", "2024-05-01T10:20:30+00:00", true},
      {"other offset, same instant", "2024-05-01T12:20:30+02:00", true},
      {"no offset", "2024-05-01T10:20:30", false},
      {"date only", "2024-05-01", false},
      {"not a time", "yesterday", false},
      {"empty", "", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const MsfsStandardApPacket result = msfs_standard_ap_packet(ap_packet(row.observed), kNow);
    EXPECT_EQ(result.valid, row.valid);
    // A rejected packet must also carry an empty object, so a caller that reads the values without
    // looking at the valid flag gets no readings.
    EXPECT_EQ(result.values, row.valid ? parse_json(R"({"AUTOPILOT HEADING LOCK": 1})") : Json::object());
  }
}

TEST(MsfsStandardApPacket, EnvelopeChecks) {
  struct Row {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; a row that needs a
    // capture would not convert to this type.
    void (*mutate)(Json&);
    bool valid;
  };
  // Apart from the untouched first row, each row departs from a good payload in one respect, so a
  // failure points to a single check. Generations are compared as numbers, which is why 7.0
  // matches 7 while 8 does not.
  const std::vector<Row> rows = {
      {"as sent", [](Json&) {}, true},
      {"block absent", [](Json& p) { p.erase("msfs_universal_ap_diagnostics"); }, false},
      {"block text", [](Json& p) { p["msfs_universal_ap_diagnostics"] = "x"; }, false},
      {"block list", [](Json& p) { p["msfs_universal_ap_diagnostics"] = Json::array(); }, false},
      {"schema absent", [](Json& p) { p["msfs_universal_ap_diagnostics"].erase("schema_version"); }, false},
      {"schema other", [](Json& p) { p["msfs_universal_ap_diagnostics"]["schema_version"] = "v2"; }, false},
      {"identity not fresh", [](Json& p) { p["aircraft_identity_refresh_state"] = "refreshing"; }, false},
      {"identity state absent", [](Json& p) { p.erase("aircraft_identity_refresh_state"); }, false},
      {"generation differs", [](Json& p) { p["aircraft_identity_generation"] = 8; }, false},
      {"generation 7.0 equals 7", [](Json& p) { p["aircraft_identity_generation"] = 7.0; }, true},
      {"both generations absent",
       [](Json& p) {
         // Both copies have to go. The check compares the two generations with each other, so two
         // absent ones still agree, whereas removing just one would leave 7 against nothing.
         p.erase("aircraft_identity_generation");
         p["msfs_universal_ap_diagnostics"].erase("aircraft_identity_generation");
       },
       true},
      {"observed time not text", [](Json& p) { p["msfs_universal_ap_diagnostics"]["observed_at_utc"] = 1714558830; },
       false},
      {"raw_ap not a mapping", [](Json& p) { p["msfs_universal_ap_diagnostics"]["raw_ap"] = Json::array({1}); }, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Rebuilt for each row because mutate edits the payload in place; sharing one would let an
    // earlier row's damage decide later results.
    Json payload = ap_packet("2024-05-01T10:20:30Z");
    row.mutate(payload);
    EXPECT_EQ(msfs_standard_ap_packet(payload, kNow).valid, row.valid);
  }
  // A payload that is null rather than an object must give an invalid result, not an exception.
  EXPECT_FALSE(msfs_standard_ap_packet(Json(nullptr), kNow).valid);
}

// A bad reading is dropped by itself and does not invalidate the packet. Of the sources sent,
// true, 2, "1", 0.5, null and NaN are left out, while 1.0 and -0.0 count as one and zero and stay.
TEST(MsfsStandardApPacket, KeepsOnlyZeroOrOneOfTheListedSources) {
  Json payload = ap_packet("2024-05-01T10:20:30Z");
  payload["msfs_universal_ap_diagnostics"]["raw_ap"] =
      parse_json(R"({"AUTOPILOT ALTITUDE LOCK": true, "AUTOPILOT HEADING LOCK": 1.0, "AUTOPILOT NAV1 LOCK": 2,
                "AUTOPILOT VERTICAL HOLD": "1", "AUTOPILOT APPROACH HOLD": -0.0, "AUTOPILOT GLIDESLOPE HOLD": 0.5,
                "AUTOPILOT MASTER": 1, "AUTOPILOT FLIGHT LEVEL CHANGE": null})");
  // JSON text has no way to write NaN, so it is put in after parsing.
  payload["msfs_universal_ap_diagnostics"]["raw_ap"]["AUTOPILOT APPROACH ARM"] =
      std::numeric_limits<double>::quiet_NaN();
  const MsfsStandardApPacket result = msfs_standard_ap_packet(payload, kNow);
  EXPECT_TRUE(result.valid);
  // List order, the values as sent; AUTOPILOT MASTER is not read from the block.
  EXPECT_EQ(result.values.dump(), R"({"AUTOPILOT HEADING LOCK":1.0,"AUTOPILOT APPROACH HOLD":-0.0})");

  // An empty mapping is still a well-formed packet: valid describes the envelope, not whether any
  // reading was found.
  payload["msfs_universal_ap_diagnostics"]["raw_ap"] = Json::object();
  const MsfsStandardApPacket empty = msfs_standard_ap_packet(payload, kNow);
  EXPECT_TRUE(empty.valid);
  EXPECT_EQ(empty.values, Json::object());
}

// Drives one tracker with a fixed scope; values are fresh unless listed in `stale`.
struct Driver {
  // Keeps its state between calls, so a test makes a sequence by calling the same driver
  // repeatedly and a clean start by creating another one.
  UniversalApLiveness tracker;
  std::string simulator = "msfs";
  std::string profile = "a320";
  std::optional<std::int64_t> source_generation = 1;

  bool call(const Json& values, const char* observed_utc = "2024-05-01T10:00:00Z", bool native = false,
            const std::vector<std::string>& stale = {}) {
    // Freshness is passed beside the values under the same names. Each supplied value is first
    // marked true, then the stale names are overwritten, so the second loop must come after the
    // first.
    Json fresh = Json::object();
    for (const auto& [name, value] : values.items()) fresh[name] = true;
    for (const auto& name : stale) fresh[name] = 1;  // only the boolean true counts
    std::optional<std::string> observed;
    // A null pointer stands for an absent time. The test is needed because building a std::string
    // from a null pointer is undefined behaviour.
    if (observed_utc != nullptr) observed = observed_utc;
    // Designated initializers must follow the order in which the members are declared. The
    // session, the identity and profile generations and the connector are fixed here, so a test
    // moves to another scope through the driver's simulator, profile or source_generation.
    return tracker.observe({.simulator = simulator,
                            .profile = profile,
                            .session_id = "sess-1",
                            .source_generation = source_generation,
                            .identity_generation = 2,
                            .profile_generation = 3,
                            .values = values,
                            .fresh = fresh,
                            .observed_utc = observed,
                            .native_comparator_active = native,
                            .connector_instance_id = "conn-1"});
  }
};

TEST(UniversalApLiveness, NewTrackerSummary) {
  UniversalApLiveness tracker;
  // Comparing the dumped text pins the key order and the explicit nulls as well as the values.
  EXPECT_EQ(tracker.summary().dump(),
            R"({"status":"UNKNOWN","first_driven_source":null,"first_driven_utc":null,"transitions":0,)"
            R"("observations":0,"authority_eligible":false})");
  EXPECT_FALSE(tracker.scope().has_value());
}

TEST(UniversalApLiveness, MsfsProofNeedsMasterAndADrivingModeChange) {
  Driver d;
  // The first call has nothing to compare with, so it sets the baseline: master on, heading 0. The
  // next call moves heading from 0 to 1 while master stays on, which is the proof.
  EXPECT_FALSE(d.call(parse_json(R"({"AUTOPILOT MASTER": 1, "AUTOPILOT HEADING LOCK": 0})")));
  EXPECT_TRUE(d.call(parse_json(R"({"AUTOPILOT MASTER": 1, "AUTOPILOT HEADING LOCK": 1})"), "2024-05-01T10:00:01Z"));
  EXPECT_EQ(d.tracker.summary(), parse_json(R"({"status": "PROVEN", "first_driven_source": "AUTOPILOT HEADING LOCK",
      "first_driven_utc": "2024-05-01T10:00:01Z", "transitions": 1, "observations": 2, "authority_eligible": false})"));
  // Proven once per scope; counting goes on.
  EXPECT_FALSE(d.call(parse_json(R"({"AUTOPILOT MASTER": 0, "AUTOPILOT HEADING LOCK": 0})")));
  EXPECT_FALSE(d.call(parse_json(R"({"AUTOPILOT MASTER": 1, "AUTOPILOT HEADING LOCK": 1})")));
  // Each source that changes counts separately: 1 for heading in the second call, then 2 when both
  // drop to 0 and 2 when both return to 1, making 5.
  EXPECT_EQ(d.tracker.transitions(), 5);
  EXPECT_EQ(d.tracker.observations(), 4);
  EXPECT_EQ(d.tracker.status(), "PROVEN");

  // Master is the last MSFS source, so a mode source changing with it is named first.
  Driver both;
  EXPECT_FALSE(both.call(parse_json(R"({"AUTOPILOT MASTER": 0, "AUTOPILOT ALTITUDE LOCK": 0})")));
  EXPECT_TRUE(both.call(parse_json(R"({"AUTOPILOT MASTER": 1, "AUTOPILOT ALTITUDE LOCK": 1})")));
  EXPECT_EQ(both.tracker.first_driven_source(), "AUTOPILOT ALTITUDE LOCK");
}

TEST(UniversalApLiveness, ChangesThatDoNotDrive) {
  struct Row {
    const char* name;
    const char* simulator;
    std::vector<const char*> steps;  // the last step must not prove
    std::int64_t transitions;
  };
  // Counting a change and proving are separate. Heading going 0 to 1 with master at 0 counts as
  // one transition but proves nothing, and so does a status falling from 2 to 1 or a bitmask
  // moving from 0 to 2.5. In the gap row, heading is 0, then missing, then 1; the missing call
  // drops the remembered 0, so not even a transition is counted.
  const std::vector<Row> rows = {
      {"approach arm never proves",
       "msfs",
       {R"({"AUTOPILOT MASTER": 1, "AUTOPILOT HEADING LOCK": 1, "AUTOPILOT APPROACH ARM": 0})",
        R"({"AUTOPILOT MASTER": 1, "AUTOPILOT HEADING LOCK": 1, "AUTOPILOT APPROACH ARM": 1})"},
       1},
      {"engaging without master is incoherent",
       "msfs",
       {R"({"AUTOPILOT MASTER": 0, "AUTOPILOT HEADING LOCK": 0})",
        R"({"AUTOPILOT MASTER": 0, "AUTOPILOT HEADING LOCK": 1})"},
       1},
      {"one to one-point-oh is no change",
       "msfs",
       {R"({"AUTOPILOT MASTER": 1, "AUTOPILOT HEADING LOCK": 1})",
        R"({"AUTOPILOT MASTER": 1.0, "AUTOPILOT HEADING LOCK": 1.0})"},
       0},
      {"a gap forgets the previous value",
       "msfs",
       {R"({"AUTOPILOT MASTER": 1, "AUTOPILOT HEADING LOCK": 0})", R"({"AUTOPILOT MASTER": 1})",
        R"({"AUTOPILOT MASTER": 1, "AUTOPILOT HEADING LOCK": 1})"},
       0},
      {"booleans and text are not values",
       "msfs",
       {R"({"AUTOPILOT MASTER": true, "AUTOPILOT HEADING LOCK": "0"})",
        R"({"AUTOPILOT MASTER": true, "AUTOPILOT HEADING LOCK": "1"})"},
       0},
      {"bitmask 0 to 4 to 132",
       "xplane",
       {R"({"sim/cockpit/autopilot/autopilot_state": 0, "sim/cockpit2/autopilot/servos_on": 0})",
        R"({"sim/cockpit/autopilot/autopilot_state": 4, "sim/cockpit2/autopilot/servos_on": 0})",
        R"({"sim/cockpit/autopilot/autopilot_state": 132, "sim/cockpit2/autopilot/servos_on": 0})"},
       2},
      {"status 2 to 1",
       "xplane",
       {R"({"sim/cockpit2/autopilot/servos_on": 1, "sim/cockpit2/autopilot/nav_status": 2})",
        R"({"sim/cockpit2/autopilot/servos_on": 1, "sim/cockpit2/autopilot/nav_status": 1})"},
       1},
      {"fractional bitmask is not active",
       "xplane",
       {R"({"sim/cockpit2/autopilot/flight_director_mode": 2, "sim/cockpit/autopilot/autopilot_state": 0})",
        R"({"sim/cockpit2/autopilot/flight_director_mode": 2, "sim/cockpit/autopilot/autopilot_state": 2.5})"},
       1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Driver d;
    d.simulator = row.simulator;
    // The tracker must not report a proof at any step, so a row with three steps also checks the
    // middle one.
    for (const char* step : row.steps) EXPECT_FALSE(d.call(parse_json(step)));
    EXPECT_EQ(d.tracker.status(), "UNKNOWN");
    EXPECT_EQ(d.tracker.transitions(), row.transitions);
  }
}

TEST(UniversalApLiveness, XPlaneProofs) {
  struct Row {
    const char* name;
    const char* before;
    const char* after;
    const char* first_source;
  };
  // In each row one source changes while the other holds steady and supplies the supporting state.
  // Either side can play either part: servos can engage under a flight director at 2, or the
  // flight director can engage while servos are at 1.
  const std::vector<Row> rows = {
      {"servos with flight director",
       R"({"sim/cockpit2/autopilot/servos_on": 0, "sim/cockpit2/autopilot/flight_director_mode": 2})",
       R"({"sim/cockpit2/autopilot/servos_on": 1, "sim/cockpit2/autopilot/flight_director_mode": 2})",
       "sim/cockpit2/autopilot/servos_on"},
      {"bitmask alone with flight director",
       R"({"sim/cockpit/autopilot/autopilot_state": 0, "sim/cockpit2/autopilot/flight_director_mode": 2})",
       R"({"sim/cockpit/autopilot/autopilot_state": 2, "sim/cockpit2/autopilot/flight_director_mode": 2})",
       "sim/cockpit/autopilot/autopilot_state"},
      {"mode status with autopilot on",
       R"({"sim/cockpit2/autopilot/autopilot_on": 1, "sim/cockpit2/autopilot/vnav_status": 0})",
       R"({"sim/cockpit2/autopilot/autopilot_on": 1, "sim/cockpit2/autopilot/vnav_status": 2})",
       "sim/cockpit2/autopilot/vnav_status"},
      {"flight director engaging with servos",
       R"({"sim/cockpit2/autopilot/servos_on": 1, "sim/cockpit2/autopilot/flight_director_mode": 0})",
       R"({"sim/cockpit2/autopilot/servos_on": 1, "sim/cockpit2/autopilot/flight_director_mode": 2})",
       "sim/cockpit2/autopilot/flight_director_mode"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Driver d;
    d.simulator = "xplane";
    EXPECT_FALSE(d.call(parse_json(row.before)));  // a first call can never prove
    EXPECT_TRUE(d.call(parse_json(row.after)));
    // The source named must be the one that changed, not the steady one that made the change
    // count.
    EXPECT_EQ(d.tracker.first_driven_source(), row.first_source);
  }
}

TEST(UniversalApLiveness, OnlyFreshNumbersAreUsable) {
  Driver d;
  const Json values = parse_json(R"({"AUTOPILOT MASTER": 1, "AUTOPILOT HEADING LOCK": 0})");
  // Both sources are numeric but marked with 1 instead of true, so the call has nothing usable and
  // does not count as an observation.
  EXPECT_FALSE(d.call(values, "2024-05-01T10:00:00Z", false, {"AUTOPILOT MASTER", "AUTOPILOT HEADING LOCK"}));
  EXPECT_EQ(d.tracker.observations(), 0);
  Json nan_values = Json::object();
  // Marked fresh by the driver, yet still unusable because it is not a number.
  nan_values["AUTOPILOT MASTER"] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(d.call(nan_values));
  EXPECT_EQ(d.tracker.observations(), 0);
  EXPECT_FALSE(d.call(values));
  EXPECT_EQ(d.tracker.observations(), 1);
}

TEST(UniversalApLiveness, ScopeChangesResetEverything) {
  struct Row {
    const char* name;
    void (*change)(Driver&);
    bool resets;
    std::int64_t observations;
  };
  // Before the change there are 2 observations and 1 transition. The third call repeats master at
  // 1, so without a reset the counts become 3 and 1; after a reset that call is the first of a new
  // scope, giving 1 and 0.
  const std::vector<Row> rows = {
      {"profile", [](Driver& d) { d.profile = "b738"; }, true, 1},
      // AUTOPILOT MASTER is no X-Plane source, so nothing is usable there.
      {"simulator", [](Driver& d) { d.simulator = "xplane"; }, true, 0},
      {"source generation", [](Driver& d) { d.source_generation = std::nullopt; }, true, 1},
      {"values only", [](Driver&) {}, false, 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Driver d;
    (void)d.call(parse_json(R"({"AUTOPILOT MASTER": 0})"));
    (void)d.call(parse_json(R"({"AUTOPILOT MASTER": 1})"));
    // Makes sure there is a transition to lose; without it, a count of 0 after the change would
    // not show a reset.
    ASSERT_EQ(d.tracker.transitions(), 1);
    row.change(d);
    (void)d.call(parse_json(R"({"AUTOPILOT MASTER": 1})"), "2024-05-01T11:00:00Z", true);
    EXPECT_EQ(d.tracker.transitions(), row.resets ? 0 : 1);
    EXPECT_EQ(d.tracker.observations(), row.observations);
  }

  // The connector instance is part of the scope too.
  UniversalApLiveness tracker;
  const Json values = parse_json(R"({"AUTOPILOT MASTER": 1})");
  const Json fresh = parse_json(R"({"AUTOPILOT MASTER": true})");
  (void)tracker.observe({.simulator = "msfs", .profile = "p", .values = values, .fresh = fresh});
  (void)tracker.observe({.simulator = "msfs", .profile = "p", .values = values, .fresh = fresh});
  EXPECT_EQ(tracker.observations(), 2);
  (void)tracker.observe(
      {.simulator = "msfs", .profile = "p", .values = values, .fresh = fresh, .connector_instance_id = "other"});
  // Two calls with the same connector accumulate to 2; the new connector id starts over, so only
  // the call that brought it is counted.
  EXPECT_EQ(tracker.observations(), 1);
  tracker.reset();
  EXPECT_FALSE(tracker.scope().has_value());
  EXPECT_EQ(tracker.observations(), 0);
}

TEST(UniversalApLiveness, IdleComparatorNeedsThirtyUninterruptedSeconds) {
  // Usable but incoherent (no master); the coherent interruption below uses other sources,
  // so it changes nothing and cannot prove.
  const char* kIdle = R"({"AUTOPILOT HEADING LOCK": 0, "AUTOPILOT ALTITUDE LOCK": 0})";
  {
    Driver d;
    EXPECT_FALSE(d.call(parse_json(kIdle), "2024-05-01T10:00:00Z", true));
    // The limit is inclusive: 29.9 s after the first idle call is still too short, and exactly 30
    // s is enough. The +00:00 form below must be read as the same zone as Z.
    EXPECT_FALSE(d.call(parse_json(kIdle), "2024-05-01T10:00:29.900000Z", true));
    EXPECT_EQ(d.tracker.status(), "UNKNOWN");
    EXPECT_FALSE(d.call(parse_json(kIdle), "2024-05-01T10:00:30+00:00", true));
    EXPECT_EQ(d.tracker.status(), "NOT_PROVEN");
    // NOT_PROVEN can still be proven...
    EXPECT_TRUE(d.call(parse_json(R"({"AUTOPILOT MASTER": 1, "AUTOPILOT HEADING LOCK": 1})"), "2024-05-01T10:00:31Z"));
    EXPECT_EQ(d.tracker.status(), "PROVEN");
  }
  {
    Driver d;
    (void)d.call(parse_json(kIdle), "2024-05-01T10:00:00Z", true);
    (void)d.call(parse_json(kIdle), "2024-05-01T10:00:30Z", true);
    ASSERT_EQ(d.tracker.status(), "NOT_PROVEN");
    // ...and falls back to UNKNOWN when nothing is usable.
    (void)d.call(Json::object(), "2024-05-01T10:00:31Z", true);
    EXPECT_EQ(d.tracker.status(), "UNKNOWN");
  }
  struct Interruption {
    const char* name;
    const char* values;
    const char* observed;
    bool native;
    // True if the middle call ends the idle stretch, so that timing begins again at the next idle
    // call; false if the stretch simply carries on from its original start.
    bool restarts;
  };
  // A bad or missing timestamp does not end the stretch, since the comparator is still active and
  // the values still idle; that call just adds no time reading.
  const std::vector<Interruption> interruptions = {
      {"coherent call", R"({"AUTOPILOT MASTER": 1, "AUTOPILOT NAV1 LOCK": 1})", "2024-05-01T10:00:10Z", true, true},
      {"nothing usable", "{}", "2024-05-01T10:00:10Z", true, true},
      {"comparator inactive", kIdle, "2024-05-01T10:00:10Z", false, true},
      {"unreadable time", kIdle, "10 past ten", true, false},
      {"time without offset", kIdle, "2024-05-01T10:00:10", true, false},
      {"absent time", kIdle, nullptr, true, false},
  };
  for (const Interruption& row : interruptions) {
    SCOPED_TRACE(row.name);
    Driver d;
    (void)d.call(parse_json(kIdle), "2024-05-01T10:00:00Z", true);
    (void)d.call(parse_json(row.values), row.observed, row.native);
    (void)d.call(parse_json(kIdle), "2024-05-01T10:00:30Z", true);
    // Without a restart, 10:00:00 to 10:00:30 already makes 30 s. With one, the stretch begins at
    // 10:00:30, so 10:00:40 is only 10 s in and the status turns at 10:01:00.
    EXPECT_EQ(d.tracker.status(), row.restarts ? "UNKNOWN" : "NOT_PROVEN");
    (void)d.call(parse_json(kIdle), "2024-05-01T10:00:40Z", true);
    EXPECT_EQ(d.tracker.status(), row.restarts ? "UNKNOWN" : "NOT_PROVEN");
    (void)d.call(parse_json(kIdle), "2024-05-01T10:01:00Z", true);
    EXPECT_EQ(d.tracker.status(), "NOT_PROVEN");
  }
  {
    // An unreadable first time does not start the episode.
    Driver d;
    (void)d.call(parse_json(kIdle), "garbage", true);
    (void)d.call(parse_json(kIdle), "2024-05-01T10:00:00Z", true);
    (void)d.call(parse_json(kIdle), "2024-05-01T10:00:29Z", true);
    // Timing starts at the second call, the first with a readable time, and 10:00:29 is only 29 s
    // later.
    EXPECT_EQ(d.tracker.status(), "UNKNOWN");
  }
}

}  // namespace
}  // namespace flyvane_v2::core
