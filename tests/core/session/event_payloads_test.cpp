/*
 * Checks how flight-start and flight-finish events are built from a session context, a telemetry
 * sample, reports, rule results and explicit arguments, and how they are turned into JSON text.
 * Small tests pin the record layout, the stored forms of mappings and counts, and the way an event
 * id is chosen. Builder tests then push inputs through `EventPayloadBuilder` and compare fields or
 * the whole text. Expected ids are literals, and the one for the shared route recurs across tests,
 * so a change to the identity text or to the fixture's route values shows up in several places at
 * once.
 */
#include "flyvane_v2/core/session/event_payloads.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/landing/landing_engine.hpp"
#include "flyvane_v2/core/landing/scoring_engine.hpp"
#include "flyvane_v2/core/profiles/profiles.hpp"
#include "flyvane_v2/core/rules/rules.hpp"
#include "flyvane_v2/core/session/flight_outcome.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "support/json.hpp"
#include "support/numbers.hpp"

namespace flyvane_v2::core {
namespace {

using test::parse_json;

using ::flyvane_v2::test::kNaN;

// Comparing dumped text instead of `Json` values also pins the key order, the explicit nulls and
// the spelling of numbers, such as `1.0` staying a float.
std::string text(const Json& value) { return pyjson::dumps(value); }

// Tells a random id from a derived one by length: `evt_` plus 32 hex digits is 36 characters,
// while the derived ids expected below carry 24 digits and so have 28.
bool is_random_id(const std::string& id) {
  // `rfind` with position 0 can match only at the start, so it works as a prefix test without
  // scanning the rest of the string.
  if (id.size() != 36 || id.rfind("evt_", 0) != 0) return false;
  return id.find_first_not_of("0123456789abcdef", 4) == std::string::npos;
}

// Shared fixture for the start and finish tests. The padded client version shows that the builder
// trims it, the `gate` entry gives metadata merges something to overwrite, and the pilot fields
// stay absent. The session, flight, time, simulator and route values feed the expected ids, so
// editing one of them invalidates the id literals below.
FlightSessionContext route_context() {
  return FlightSessionContext{.session_id = "S-1",
                              .flight_id = "flt-1",
                              .timestamp = 1000.5,
                              .sim = "xplane",
                              .aircraft = "B738",
                              .profile_name = "zibo",
                              .client_version = " 2.4.147 ",
                              .departure_icao = "EDDF",
                              .arrival_icao = "LOWW",
                              .callsign = "DLH1",
                              .metadata = parse_json(R"({"gate": "A1"})")};
}

// Absent fields must be written as explicit nulls, not left out, so a consumer sees the same keys
// whatever is known about a flight.
TEST(EventPayloadRecords, KeyOrderAndDefaults) {
  EXPECT_EQ(text(FlightSessionContext{}.to_dict()),
            R"({"session_id": null, "flight_id": null, "timestamp": null, "sim": null, "aircraft": null, )"
            R"("profile_name": null, "client_version": null, "departure_icao": null, "arrival_icao": null, )"
            R"("callsign": null, "pilot_id": null, "pilot_name": null, "metadata": {}})");
  FlightStartedPayload start{
      .schema_version = "flyvane_v2.event.v1", .event_id = "evt_x", .event_type = "flight_started"};
  // This entry must disappear completely: the next assignment replaces the whole map and does not
  // merge into it.
  start.metadata["k"] = 1;
  start.metadata = parse_json(R"({"replaced": true})");  // a reassigned field keeps its place
  EXPECT_EQ(
      text(start.to_dict()),
      R"({"schema_version": "flyvane_v2.event.v1", "client_version": null, "event_id": "evt_x", )"
      R"("event_type": "flight_started", "timestamp": null, "session_id": null, "flight_id": null, "sim": null, )"
      R"("aircraft": null, "profile_name": null, "departure_icao": null, "arrival_icao": null, "callsign": null, )"
      R"("pilot_id": null, "pilot_name": null, "metadata": {"replaced": true}})");
  // A nested record that is present is written in full, even with nothing but defaults, while its
  // absent neighbours become null. Empty lists are written as `[]`, not as null.
  EXPECT_EQ(
      text(LandingSummaryPayload{.touchdown = TouchdownSummaryPayload{}}.to_dict()),
      R"({"approach": null, "touchdown": {"touchdown_detected": false, "touchdown_ts": null, )"
      R"("touchdown_rate_fpm": null, "vertical_g": null, "bounce_detected": false, "flags": [], "messages": []}, )"
      R"("rollout": null, "flags": [], "messages": []})");
  // Key counts guard the longer records against a field being dropped from or added to `to_dict`.
  // They are taken from default records, so they also show that absent values still occupy a key.
  EXPECT_EQ(FlightFinishedPayload{}.to_dict().size(), 31U);
  EXPECT_EQ(RuleResultPayload{}.to_dict().size(), 15U);
  EXPECT_EQ(RolloutSummaryPayload{}.to_dict().size(), 9U);
  EXPECT_EQ(ScoringSummaryPayload{}.to_dict().size(), 6U);
  EXPECT_EQ(ApproachSummaryPayload{}.to_dict().size(), 6U);
  EXPECT_EQ(RuleSummaryPayload{}.to_dict().size(), 7U);
}

// Covers the two helpers that bring loosely typed input into the form a payload may hold: a
// mapping or nothing, and a non-negative whole number.
TEST(EventPayloadRecords, StoredFormsOfMappingsAndCounts) {
  struct MappingCase {
    const char* name;
    // `std::nullopt` stands for an argument that was not given. It is a different input from a
    // JSON null, although both end up stored as absent.
    std::optional<Json> given;
    std::optional<Json> stored;
  };
  // Just the JSON object survives. A list such as `[1, 2]` or a text such as `lat=1` becomes
  // absent without an error, so a wrongly shaped value does not stop the event.
  const MappingCase mappings[] = {
      {"absent", std::nullopt, std::nullopt},
      {"null", Json(nullptr), std::nullopt},
      {"list", parse_json("[1, 2]"), std::nullopt},
      {"text", Json("lat=1"), std::nullopt},
      {"mapping", parse_json(R"({"lat": 48.1})"), parse_json(R"({"lat": 48.1})")},
  };
  for (const auto& row : mappings) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(payload_mapping_or_absent(row.given), row.stored);
  }
  struct CountCase {
    std::optional<double> given;
    std::int64_t stored;
  };
  // Counts are cut toward zero, not rounded, so 2.9 gives 2. Negative values become 0, and so do
  // NaN and both infinities, for which a direct conversion to an integer would be undefined
  // behaviour in C++.
  const CountCase counts[] = {{std::nullopt, 0}, {0.0, 0},  {-3.0, 0},     {2.9, 2},      {2.7, 2},
                              {-0.5, 0},         {kNaN, 0}, {INFINITY, 0}, {-INFINITY, 0}};
  for (const auto& row : counts) {
    SCOPED_TRACE(row.given ? std::to_string(*row.given) : "absent");
    EXPECT_EQ(payload_count(row.given), row.stored);
  }
}

// JSON has no NaN or infinity, so text meant for sending or storing needs a different writer from
// the Python-style one, which spells such numbers out.
TEST(EventPayloadRecords, SentAndStoredTextWritesNonFiniteNumbersAsNull) {
  // The record is filled directly, without the builder, so the two load values stay independent:
  // one NaN and one infinity are tested in a single pass.
  FlightFinishedPayload finish{.event_id = "evt_1", .max_g = kNaN, .touchdown_g = INFINITY};
  const std::string written = payload_json_text(finish.to_dict());
  // Searching for the neighbouring keys together proves that the two fields are kept with null
  // values and not removed, and that the count after them is still written.
  EXPECT_NE(written.find(R"("max_g": null, "touchdown_g": null, "bounces": 0)"), std::string::npos) << written;
  EXPECT_EQ(written.find("NaN"), std::string::npos);
  EXPECT_EQ(payload_json_text(parse_json(R"({"name": "Zürich", "v": 1.0})")), R"({"name": "Z\u00fcrich", "v": 1.0})");
}

// The derived id depends on this text byte for byte, so key order, spacing, escapes and number
// format are all part of the contract. A harmless-looking formatting change would give existing
// flights new ids.
TEST(EventIds, IdentityDocumentIsPythonJsonWithSortedKeys) {
  using Identity = EventPayloadBuilder::EventIdentity;
  // Each value stresses one rule: the two-byte `é`, an emoji outside the basic plane, a quote, a
  // backslash and a tab in the session id, a timestamp large enough for exponent form, and an
  // empty simulator name.
  const Identity tricky{
      .event_type = "flight_started", .session_id = "s\xC3\xA9\xF0\x9F\x98\x80\"\\\t", .timestamp = 1e16, .sim = ""};
  EXPECT_EQ(
      EventPayloadBuilder::event_identity_text(tricky),
      R"({"arrival_icao": null, "departure_icao": null, "event_type": "flight_started", "flight_id": null, )"
      R"("identity_discriminator": null, "session_id": "s\u00e9\ud83d\ude00\"\\\t", "sim": "", "timestamp": 1e+16})");
  EXPECT_EQ(EventPayloadBuilder::resolved_event_id(tricky), "evt_b5b2e5a9d5b23002329447e0");
  // Only a timestamp present (NaN is present too): still derived, NaN written as Python does.
  EXPECT_EQ(EventPayloadBuilder::resolved_event_id({.event_type = "flight_started", .timestamp = kNaN}),
            "evt_8b978ced59340bec709d8ed9");
}

// Walks through the three sources of an id in order of precedence: a non-blank explicit id, then
// one derived from the identity values, then a random one.
TEST(EventIds, ExplicitDerivedAndRandom) {
  using Identity = EventPayloadBuilder::EventIdentity;
  const Identity route{.event_type = "flight_finished",
                       .session_id = "S-1",
                       .flight_id = "flt-1",
                       .timestamp = 1000.5,
                       .sim = "xplane",
                       .departure_icao = "EDDF",
                       .arrival_icao = "LOWW"};
  // The same literal is expected from the finish builder when it is given `route_context()`, whose
  // identity values equal these. That ties the builder's own wiring to this direct call.
  EXPECT_EQ(EventPayloadBuilder::resolved_event_id(route), "evt_be41ea1a4875242d39716619");
  Identity completed = route;
  // The discriminator takes part in the derivation, so the same flight finished with a different
  // outcome gets a different id.
  completed.identity_discriminator = "completed";
  EXPECT_EQ(EventPayloadBuilder::resolved_event_id(completed), "evt_52f1046a53250bb3bcb9da2d");

  Identity blank_explicit = route;
  // Spaces alone count as no explicit id, so the result falls back to the id derived from the
  // route and not to an empty or random one.
  blank_explicit.explicit_id = "   ";
  EXPECT_EQ(EventPayloadBuilder::resolved_event_id(blank_explicit), "evt_be41ea1a4875242d39716619");
  Identity explicit_id = route;
  // A usable explicit id is trimmed and then taken as it is: no `evt_` prefix is added and the
  // derived value is ignored.
  explicit_id.explicit_id = "  backend-42 ";
  EXPECT_EQ(EventPayloadBuilder::resolved_event_id(explicit_id), "backend-42");

  // None of the six identity values: random, even with a discriminator.
  const Identity none{.event_type = "flight_finished", .identity_discriminator = "aborted"};
  // Two calls on the same input are needed, because the sign of a random id is that it does not
  // repeat.
  const std::string a = EventPayloadBuilder::resolved_event_id(none);
  const std::string b = EventPayloadBuilder::resolved_event_id(none);
  EXPECT_TRUE(is_random_id(a)) << a;
  EXPECT_NE(a, b);
  EXPECT_EQ(a[4 + 12], '4');  // a version-4 UUID
  // An empty text is a present value.
  const Identity empty_session{.event_type = "flight_started", .session_id = ""};
  // Agreement between two calls is the proof here: had the empty session been treated as absent,
  // each call would have drawn a new random id.
  EXPECT_EQ(EventPayloadBuilder::resolved_event_id(empty_session),
            EventPayloadBuilder::resolved_event_id(empty_session));
}

// With nothing to build from, the payload must still be complete: schema, type, client version and
// an id are set, and the rest is null or empty.
TEST(FlightStartedPayloadBuilder, NoInputs) {
  const FlightStartedPayload payload = EventPayloadBuilder().build_flight_started_payload({});
  EXPECT_TRUE(is_random_id(payload.event_id)) << payload.event_id;
  // The random id differs on each run, so it is checked by shape first and then overwritten with a
  // constant to make the full text comparable.
  FlightStartedPayload fixed = payload;
  fixed.event_id = "evt_random";
  EXPECT_EQ(
      text(fixed.to_dict()),
      R"({"schema_version": "flyvane_v2.event.v1", "client_version": "flyvane_v2.dev", "event_id": "evt_random", )"
      R"("event_type": "flight_started", "timestamp": null, "session_id": null, "flight_id": null, "sim": null, )"
      R"("aircraft": null, "profile_name": null, "departure_icao": null, "arrival_icao": null, "callsign": null, )"
      R"("pilot_id": null, "pilot_name": null, "metadata": {}})");
  // A blank default version falls back to the built-in one, so a payload does not go out with a
  // version made of spaces.
  EXPECT_EQ(EventPayloadBuilder("   ").default_client_version(), "flyvane_v2.dev");
  EXPECT_EQ(EventPayloadBuilder(" 2.4.1 ").default_client_version(), "2.4.1");
}

// Where the context and the sample both hold a value, the context wins: time 1000.5 over 77.0,
// `xplane` over `msfs`, and `EDDF` over `KJFK`.
TEST(FlightStartedPayloadBuilder, FromContextAndSample) {
  const EventPayloadBuilder builder("9.9");
  FlightSessionContext context = route_context();
  context.pilot_name = "Ann";
  TelemetrySample sample("msfs", 77.0);
  sample.departure_icao = "KJFK";
  // The argument's metadata is laid over the context's: `gate` changes from `A1` to `B2` but keeps
  // its place, and the new `start` key goes to the end.
  const FlightStartedPayload payload = builder.build_flight_started_payload(
      {.session_context = &context, .sample = &sample, .metadata = parse_json(R"({"gate": "B2", "start": "manual"})")});
  EXPECT_EQ(
      text(payload.to_dict()),
      R"({"schema_version": "flyvane_v2.event.v1", "client_version": "2.4.147", )"
      R"("event_id": "evt_a3d4cf11a3f6cef6549d267b", "event_type": "flight_started", "timestamp": 1000.5, )"
      R"("session_id": "S-1", "flight_id": "flt-1", "sim": "xplane", "aircraft": "B738", "profile_name": "zibo", )"
      R"("departure_icao": "EDDF", "arrival_icao": "LOWW", "callsign": "DLH1", "pilot_id": null, )"
      R"("pilot_name": "Ann", "metadata": {"gate": "B2", "start": "manual"}})");
  EXPECT_EQ(text(context.metadata), R"({"gate": "A1"})");  // the context's own map is untouched

  // The id depends only on the event type, the ids, the time, the simulator and the route.
  FlightSessionContext other = context;
  // These fields describe the flight without identifying it. Correcting a callsign or a pilot name
  // must leave the id alone, so that a repeated event can still be matched with the first one.
  other.aircraft = "A320";
  other.profile_name = "fenix";
  other.callsign = "X";
  other.pilot_id = "p";
  other.pilot_name = "Bob";
  other.client_version = "1.0";
  other.metadata = parse_json(R"({"x": 1})");
  EXPECT_EQ(builder.build_flight_started_payload({.session_context = &other}).event_id, payload.event_id);
  // Changes one field on a fresh copy of the context, so each inequality below can be traced to
  // that field alone.
  const auto id_with = [&](auto change) {
    FlightSessionContext changed = context;
    change(changed);
    return builder.build_flight_started_payload({.session_context = &changed}).event_id;
  };
  // One line for each of the six identity values. Without them, a value missing from the
  // derivation would go unnoticed, since the other tests compare complete sets.
  EXPECT_NE(id_with([](auto& c) { c.session_id = "S-2"; }), payload.event_id);
  EXPECT_NE(id_with([](auto& c) { c.flight_id = "flt-2"; }), payload.event_id);
  EXPECT_NE(id_with([](auto& c) { c.timestamp = 1000.25; }), payload.event_id);
  EXPECT_NE(id_with([](auto& c) { c.sim = "msfs"; }), payload.event_id);
  EXPECT_NE(id_with([](auto& c) { c.departure_icao = "EDDM"; }), payload.event_id);
  EXPECT_NE(id_with([](auto& c) { c.arrival_icao = "LOWS"; }), payload.event_id);
}

// The fallback works field by field, so one payload can mix the context's simulator with the
// sample's time and airports.
TEST(FlightStartedPayloadBuilder, SampleFillsOnlyWhatTheContextLeavesAbsent) {
  const EventPayloadBuilder builder;
  TelemetrySample sample("msfs", 77.0);
  sample.departure_icao = "KJFK";
  sample.arrival_icao = "KBOS";
  FlightSessionContext context{.sim = ""};  // an empty simulator is a present value
  // The simulator must stay empty and not become `msfs`: the test for a gap is whether a value is
  // present, not whether it has any text.
  FlightStartedPayload payload = builder.build_flight_started_payload({.session_context = &context, .sample = &sample});
  EXPECT_EQ(payload.timestamp, 77.0);
  EXPECT_EQ(payload.sim, "");
  EXPECT_EQ(payload.departure_icao, "KJFK");
  EXPECT_EQ(payload.arrival_icao, "KBOS");
  // An explicit timestamp beats the sample's 77.0. It is also an identity value, so passing one
  // changes the derived id.
  payload = builder.build_flight_started_payload({.session_context = &context, .sample = &sample, .timestamp = 5.0});
  EXPECT_EQ(payload.timestamp, 5.0);
  // Without a context one is made from the sample and the profile.
  AircraftProfile profile;
  profile.name = "B738 Zibo";
  // The profile supplies its name and nothing else here: `aircraft` stays absent and is not
  // guessed from `B738 Zibo`.
  payload = builder.build_flight_started_payload({.sample = &sample, .profile = profile});
  EXPECT_EQ(payload.sim, "msfs");
  EXPECT_EQ(payload.profile_name, "B738 Zibo");
  EXPECT_EQ(payload.aircraft, std::nullopt);
}

// A profile can arrive as a record, as plain text or as JSON, and each form has its own way of
// yielding a name or none.
TEST(FlightStartedPayloadBuilder, ProfileName) {
  const EventPayloadBuilder builder;
  AircraftProfile record;
  record.name = "zibo";
  // A numeric name is turned into text, giving `7`, while a null name counts as no name and does
  // not become the word `null`.
  const Json named_by_number = parse_json(R"({"name": 7})");
  const Json unnamed = parse_json(R"({"category": "airliner"})");
  const Json null_name = parse_json(R"({"name": null})");
  const Json list = parse_json(R"(["zibo"])");
  struct Case {
    const char* name;
    adapters::ProfileArgument profile;
    std::optional<std::string> expected;
  };
  // Unlike client versions and explicit ids, a profile given as text keeps its surrounding spaces.
  // The list holds a plausible name but is not a mapping, so it yields nothing.
  const Case cases[] = {{"none", {}, std::nullopt},
                        {"record", record, "zibo"},
                        {"text is not stripped", " fenix ", " fenix "},
                        {"mapping with a number", named_by_number, "7"},
                        {"mapping without name", unnamed, std::nullopt},
                        {"mapping with null name", null_name, std::nullopt},
                        {"list", list, std::nullopt}};
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(builder.build_flight_started_payload({.profile = row.profile}).profile_name, row.expected);
  }
  // The name already held by the context outranks the profile argument, in line with the other
  // fields that have several sources.
  const FlightSessionContext context{.profile_name = "context"};
  EXPECT_EQ(builder.build_flight_started_payload({.session_context = &context, .profile = record}).profile_name,
            "context");
}

// The sources are tried in a fixed order: explicit argument, context field, argument metadata,
// context metadata, then the builder's default. A blank or missing value passes the choice on to
// the next source.
TEST(FlightStartedPayloadBuilder, ClientVersionPrecedence) {
  const EventPayloadBuilder builder("default");
  struct Case {
    const char* name;
    std::optional<std::string> explicit_version;
    std::optional<std::string> context_version;
    std::optional<Json> argument_metadata;
    Json context_metadata;
    std::string expected;
  };
  // For example, in the `context map last` row the explicit version is absent, the context field
  // is only spaces and the argument map has no version key, so `0.5` from the context's map is
  // used. In the last row the null entry is skipped too, and `default` remains.
  const Case cases[] = {
      {"explicit", " 3.0 ", "2.0", std::nullopt, Json::object(), "3.0"},
      {"blank explicit falls through", "   ", "2.0", std::nullopt, Json::object(), "2.0"},
      {"context outranks both maps", std::nullopt, "2.0", parse_json(R"({"client_version": "1.0"})"),
       parse_json(R"({"client_version": "0.5"})"), "2.0"},
      {"argument map, stripped", std::nullopt, std::nullopt, parse_json(R"({"client_version": " 1.0 "})"),
       parse_json(R"({"client_version": "0.5"})"), "1.0"},
      {"argument number as text", std::nullopt, std::nullopt, parse_json(R"({"client_version": 2})"), Json::object(),
       "2"},
      {"context map last", std::nullopt, "  ", parse_json(R"({"other": 1})"),
       parse_json(R"({"client_version": "0.5"})"), "0.5"},
      {"default", std::nullopt, std::nullopt, std::nullopt, parse_json(R"({"client_version": null})"), "default"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const FlightSessionContext context{.client_version = row.context_version, .metadata = row.context_metadata};
    EXPECT_EQ(builder
                  .build_flight_started_payload({.session_context = &context,
                                                 .client_version = row.explicit_version,
                                                 .metadata = row.argument_metadata})
                  .client_version,
              row.expected);
  }
}

// Metadata may also be given as a list of key and value pairs, as Python's `dict` accepts. Here
// `b` is overwritten in place and `c` is appended.
TEST(FlightStartedPayloadBuilder, MetadataArgumentForms) {
  const EventPayloadBuilder builder;
  const FlightSessionContext context{.metadata = parse_json(R"({"a": 1, "b": 2})")};
  EXPECT_EQ(text(builder
                     .build_flight_started_payload(
                         {.session_context = &context, .metadata = parse_json(R"([["b", 3], ["c", 4]])")})
                     .metadata),
            R"({"a": 1, "b": 3, "c": 4})");
  // A bare number, or a pair with one element, raises an error. This is stricter than the
  // touchdown argument, where a value of the wrong shape is quietly stored as absent.
  EXPECT_THROW((void)builder.build_flight_started_payload({.metadata = Json(5)}), std::invalid_argument);
  EXPECT_THROW((void)builder.build_flight_started_payload({.metadata = parse_json(R"([["a"]])")}),
               std::invalid_argument);
}

// A landing, scoring and rule set that fills every summary.
struct FullFinish {
  LandingReport landing;
  // The flag `shared` and the message `Landed.` also occur in the landing report, to show that
  // duplicates are merged at the top level. The lateral score has no key in the scoring summary
  // and must not appear in the output.
  ScoringReport scoring{.overall_score = 88.5,
                        .approach_score = 90.0,
                        .landing_score = 80.0,
                        .sop_score = 95.0,
                        .lateral_score = 70.0,
                        .messages = {"Landed."},
                        .flags = {"shared", "score_flag"}};
  std::vector<RuleResult> rules;
  FullFinish() {
    ApproachReport approach;
    approach.marker_1000.reached = true;
    // One check of each status: the failed and the skipped one become labels such as
    // `1000ft:gear_down`, and the passed one leaves no trace.
    approach.marker_1000.checks = {{"gear_down", ApproachCheckStatus::FAIL, "Gear up."},
                                   {"sink_rate", ApproachCheckStatus::PASS, ""},
                                   {"bank_angle", ApproachCheckStatus::SKIPPED, ""}};
    // This marker holds a failed check but is not marked as reached. The expected text still lists
    // `500ft:sink_rate`, so labels do not depend on the reached flag.
    approach.marker_500.checks = {{"sink_rate", ApproachCheckStatus::FAIL, ""}};
    approach.flags = {"approach_flag"};
    approach.messages = {"approach msg"};
    landing.approach = std::make_shared<ApproachReport>(approach);
    // The touchdown altitude is set although the summary has no key for it, as is the runway exit
    // in the rollout below. Filling them shows that the summaries pick their fields and do not
    // copy whole reports. The flag `firm` must stay inside the touchdown part.
    landing.touchdown = std::make_shared<TouchdownReport>(TouchdownReport{.touchdown_detected = true,
                                                                          .touchdown_ts = 1999.0,
                                                                          .touchdown_rate_fpm = 250.0,
                                                                          .vertical_g = 1.3,
                                                                          .touchdown_alt_ft = 2.0,
                                                                          .flags = {"firm"}});
    landing.rollout = std::make_shared<RolloutReport>(RolloutReport{.rollout_started = true,
                                                                    .rollout_start_ts = 2001.0,
                                                                    .initial_rollout_speed_kts = 130.0,
                                                                    .current_rollout_speed_kts = 20.0,
                                                                    .runway_exit_detected = true});
    landing.messages = {"Landed."};
    landing.flags = {"landing_flag", "shared"};
    // A passed result with severity `info` counts as passed and as skipped at once, which is why
    // the expected summary shows two checks, one passed, one failed and one skipped.
    rules.push_back({.name = "beacon_on", .passed = true, .severity = "info", .message = "Beacon on."});
    // Fills nearly all optional fields, so this result shows them with values while the one above
    // shows the same keys as null.
    rules.push_back({.name = "landing_lights",
                     .passed = false,
                     .severity = "warning",
                     .message = "Landing lights off.",
                     .rule_code = "LL01",
                     .rule_label = "Landing lights",
                     .reason = "off_below_10000",
                     .phase = "approach",
                     .observed = "off",
                     .expected = "on",
                     .score_delta = -5.0,
                     .seq = 3,
                     .ts_sec = 1990.25,
                     .trigger_evidence = parse_json(R"({"altitude_ft": 900.0})")});
  }
};

// Runs all parts of the finish builder together and compares the complete text, which catches
// misplaced keys and wrong merging that checks on single fields would miss.
TEST(FlightFinishedPayloadBuilder, FullFinishGoldenText) {
  const FullFinish full;
  const FlightSessionContext context = route_context();
  TelemetrySample sample("xplane", 2000.0);
  // A logical time equal to the sample's own time is what makes the builder add the clock domain
  // entry to the metadata of this X-Plane flight.
  sample.logical_ts = 2000.0;
  const FlightFinishedPayload payload =
      EventPayloadBuilder().build_flight_finished_payload({.landing_report = &full.landing,
                                                           .scoring_report = &full.scoring,
                                                           .rule_results = full.rules,
                                                           .session_context = &context,
                                                           .sample = &sample,
                                                           .duration_seconds = 3600.0,
                                                           .max_g = 1.45,
                                                           .bounces = 1.9,
                                                           .touchdown = parse_json(R"({"lat": 48.1, "lon": 16.5})")});
  // No first rate is passed, so both rate fields take 250.0 from the detected touchdown. The load
  // is passed, so both load fields show 1.45 and not the report's 1.3. Top-level flags run
  // landing, scoring, rules with `shared` kept once, while `approach_flag` and `firm` stay in
  // their own parts. The 1.9 bounces are stored as 1.
  EXPECT_EQ(
      text(payload.to_dict()),
      R"({"schema_version": "flyvane_v2.event.v1", "client_version": "2.4.147", "event_id": "evt_be41ea1a4875242d39716619", )"
      R"("event_type": "flight_finished", "timestamp": 1000.5, "session_id": "S-1", "flight_id": "flt-1", "sim": "xplane", )"
      R"("aircraft": "B738", "profile_name": "zibo", "departure_icao": "EDDF", "arrival_icao": "LOWW", "callsign": "DLH1", )"
      R"("pilot_id": null, "pilot_name": null, "duration_seconds": 3600.0, "first_fpm": 250.0, "touchdown_fpm": 250.0, )"
      R"("max_g": 1.45, "touchdown_g": 1.45, "bounces": 1, "touchdown": {"lat": 48.1, "lon": 16.5}, )"
      R"("landing": {"approach": {"marker_1000_reached": true, "marker_500_reached": false, )"
      R"("failed_checks": ["1000ft:gear_down", "500ft:sink_rate"], "skipped_checks": ["1000ft:bank_angle"], )"
      R"("flags": ["approach_flag"], "messages": ["approach msg"]}, )"
      R"("touchdown": {"touchdown_detected": true, "touchdown_ts": 1999.0, "touchdown_rate_fpm": 250.0, "vertical_g": 1.3, )"
      R"("bounce_detected": false, "flags": ["firm"], "messages": []}, )"
      R"("rollout": {"rollout_started": true, "rollout_start_ts": 2001.0, "initial_rollout_speed_kts": 130.0, )"
      R"("current_rollout_speed_kts": 20.0, "final_rollout_speed_kts": null, "rollout_completed": false, )"
      R"("rollout_completion_ts": null, "flags": [], "messages": []}, )"
      R"("flags": ["landing_flag", "shared"], "messages": ["Landed."]}, )"
      R"("scoring": {"overall_score": 88.5, "approach_score": 90.0, "landing_score": 80.0, "sop_score": 95.0, )"
      R"("flags": ["shared", "score_flag"], "messages": ["Landed."]}, )"
      R"("rule_summary": {"total_checks": 2, "passed_checks": 1, "failed_checks": 1, "skipped_checks": 1, )"
      R"("failed_rule_names": ["landing_lights"], "key_flags": ["rules_failed"], "results": [)"
      R"({"name": "beacon_on", "passed": true, "severity": "info", "message": "Beacon on.", "rule_code": null, )"
      R"("rule_label": null, "reason": null, "phase": null, "observed": null, "expected": null, "score_delta": null, )"
      R"("seq": null, "ts_sec": null, "limitation_code": null, "trigger_evidence": null}, )"
      R"({"name": "landing_lights", "passed": false, "severity": "warning", "message": "Landing lights off.", )"
      R"("rule_code": "LL01", "rule_label": "Landing lights", "reason": "off_below_10000", "phase": "approach", )"
      R"("observed": "off", "expected": "on", "score_delta": -5.0, "seq": 3, "ts_sec": 1990.25, "limitation_code": null, )"
      R"("trigger_evidence": {"altitude_ft": 900.0}}]}, )"
      R"("key_flags": ["landing_flag", "shared", "score_flag", "rules_failed"], )"
      R"("messages": ["Landed.", "Rule summary includes failed checks."], )"
      R"("flight_outcome": null, "outcome_reason": null, "outcome_confidence": null, )"
      R"("metadata": {"gate": "A1", "measurement_clock_domain": "client_session_logical_seconds_v1"}})");
}

// Missing landing and scoring reports become null, but the rule summary is still an object with
// zero counts and empty lists, so a reader need not handle a missing one.
TEST(FlightFinishedPayloadBuilder, NoInputs) {
  FlightFinishedPayload payload = EventPayloadBuilder().build_flight_finished_payload({});
  EXPECT_TRUE(is_random_id(payload.event_id)) << payload.event_id;
  payload.event_id = "evt_random";
  EXPECT_EQ(
      text(payload.to_dict()),
      R"({"schema_version": "flyvane_v2.event.v1", "client_version": "flyvane_v2.dev", "event_id": "evt_random", )"
      R"("event_type": "flight_finished", "timestamp": null, "session_id": null, "flight_id": null, "sim": null, )"
      R"("aircraft": null, "profile_name": null, "departure_icao": null, "arrival_icao": null, "callsign": null, )"
      R"("pilot_id": null, "pilot_name": null, "duration_seconds": null, "first_fpm": null, "touchdown_fpm": null, )"
      R"("max_g": null, "touchdown_g": null, "bounces": 0, "touchdown": null, "landing": null, "scoring": null, )"
      R"("rule_summary": {"total_checks": 0, "passed_checks": 0, "failed_checks": 0, "skipped_checks": 0, )"
      R"("failed_rule_names": [], "key_flags": [], "results": []}, "key_flags": [], "messages": [], )"
      R"("flight_outcome": null, "outcome_reason": null, "outcome_confidence": null, "metadata": {}})");
}

// The rate and the load follow the same pattern: an explicit value wins, otherwise the landing
// report's touchdown is used, provided that it was detected.
TEST(FlightFinishedPayloadBuilder, TouchdownRateAndLoad) {
  const EventPayloadBuilder builder;
  const auto report = [](bool detected, std::optional<double> rate, std::optional<double> g) {
    LandingReport r;
    r.touchdown = std::make_shared<TouchdownReport>(
        TouchdownReport{.touchdown_detected = detected, .touchdown_rate_fpm = rate, .vertical_g = g});
    return r;
  };
  const LandingReport detected = report(true, 250.0, 1.6);
  // The values are the same as in the detected report, so what this case tests is the detection
  // flag alone: numbers from an undetected touchdown must not reach the payload.
  const LandingReport undetected = report(false, 250.0, 1.6);
  const LandingReport no_values = report(true, std::nullopt, std::nullopt);
  const LandingReport no_touchdown;
  struct Case {
    const char* name;
    const LandingReport* report;
    // One number serves as both the explicit rate and the explicit load, which keeps the table
    // small. That is why the first rows expect equal values in both columns.
    std::optional<double> explicit_value;
    std::optional<double> fpm;
    std::optional<double> g;
  };
  // An explicit 0.0 must not fall through to the report's 250.0 and 1.6, so presence has to be
  // tested on the optional and not on the number being non-zero.
  const Case cases[] = {{"explicit wins", &detected, 180.0, 180.0, 180.0},
                        {"explicit 0 is present", &detected, 0.0, 0.0, 0.0},
                        {"from the detected touchdown", &detected, std::nullopt, 250.0, 1.6},
                        {"touchdown not detected", &undetected, std::nullopt, std::nullopt, std::nullopt},
                        {"values absent", &no_values, std::nullopt, std::nullopt, std::nullopt},
                        {"no touchdown report", &no_touchdown, std::nullopt, std::nullopt, std::nullopt},
                        {"no landing report", nullptr, std::nullopt, std::nullopt, std::nullopt}};
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const FlightFinishedPayload payload = builder.build_flight_finished_payload(
        {.landing_report = row.report, .first_fpm = row.explicit_value, .max_g = row.explicit_value});
    // Both names in each pair must carry the same value, so a change to how one is chosen has to
    // cover the other as well.
    EXPECT_EQ(payload.first_fpm, row.fpm);
    EXPECT_EQ(payload.touchdown_fpm, row.fpm);
    EXPECT_EQ(payload.max_g, row.g);
    EXPECT_EQ(payload.touchdown_g, row.g);
  }
}

TEST(FlightFinishedPayloadBuilder, RuleFlagsAndMessagesWithoutReports) {
  const EventPayloadBuilder builder;
  // The two `B` results leave `passed` at its default, which counts as failed. Two failures must
  // still give a single flag and a single message.
  const std::vector<RuleResult> failing = {{.name = "A", .passed = true}, {.name = "B"}, {.name = "B"}};
  FlightFinishedPayload payload = builder.build_flight_finished_payload({.rule_results = failing});
  EXPECT_EQ(payload.key_flags, std::vector<std::string>{"rules_failed"});
  EXPECT_EQ(payload.messages, std::vector<std::string>{"Rule summary includes failed checks."});
  // With no failures the rules add neither a flag nor a message, so the top-level lists stay
  // empty.
  const std::vector<RuleResult> passing = {{.name = "A", .passed = true}};
  payload = builder.build_flight_finished_payload({.rule_results = passing});
  EXPECT_TRUE(payload.key_flags.empty());
  EXPECT_TRUE(payload.messages.empty());
}

// The outcome decision affects three things: the outcome fields, the metadata and, through the
// discriminator, the event id.
TEST(FlightFinishedPayloadBuilder, OutcomeFieldsAndDiscriminator) {
  const EventPayloadBuilder builder;
  const FlightSessionContext context = route_context();
  const FlightOutcomeDecision completed{.outcome = FlightOutcome::COMPLETED,
                                        .reason = "landed_and_stopped",
                                        .confidence = "high",
                                        .evidence_summary = parse_json(R"({"finish_trigger": "auto"})"),
                                        .completed_eligible = true,
                                        .scoring_eligible = true,
                                        .landing_eligible = true,
                                        .review_flags = {}};
  // A copy that differs in the outcome alone, so the id difference checked below cannot come from
  // the reason, the confidence or the evidence.
  FlightOutcomeDecision aborted = completed;
  aborted.outcome = FlightOutcome::ABORTED;
  const FlightFinishedPayload with_completed =
      builder.build_flight_finished_payload({.session_context = &context,
                                             .outcome_decision = &completed,
                                             .metadata = parse_json(R"({"finish_trigger": "manual", "note": 1})")});
  // The same id that the direct identity test expects for this route with the discriminator
  // `completed`, which shows that the builder passes the outcome's text on as the discriminator.
  EXPECT_EQ(with_completed.event_id, "evt_52f1046a53250bb3bcb9da2d");
  EXPECT_EQ(with_completed.flight_outcome, "completed");
  EXPECT_EQ(with_completed.outcome_reason, "landed_and_stopped");
  EXPECT_EQ(with_completed.outcome_confidence, "high");
  // The decision's metadata is written last: its entry replaces the argument's.
  EXPECT_EQ(with_completed.metadata["finish_trigger"], "auto");
  // Entries that the decision does not name survive the merge.
  EXPECT_EQ(with_completed.metadata["note"], 1);
  // The evidence is kept whole under its own key, in addition to the `finish_trigger` entry at the
  // top level.
  EXPECT_EQ(with_completed.metadata["outcome_evidence"], completed.evidence_summary);
  EXPECT_NE(builder.build_flight_finished_payload({.session_context = &context, .outcome_decision = &aborted}).event_id,
            with_completed.event_id);
  // Without a decision the discriminator is null; the start of the same flight differs.
  EXPECT_EQ(builder.build_flight_finished_payload({.session_context = &context}).event_id,
            "evt_be41ea1a4875242d39716619");
  // The session, time and route are identical here, so the event type alone keeps the start and
  // the finish of one flight apart.
  EXPECT_NE(builder.build_flight_started_payload({.session_context = &context}).event_id,
            "evt_be41ea1a4875242d39716619");
  // Without identity values the id is random, decision or not.
  EXPECT_TRUE(is_random_id(builder.build_flight_finished_payload({.outcome_decision = &completed}).event_id));
}

// The clock domain entry tells a reader which clock the measured times belong to, so it must be
// added, kept or withdrawn according to the simulator and the sample's times.
TEST(FlightFinishedPayloadBuilder, ClockDomainDeclaration) {
  const EventPayloadBuilder builder;
  const auto sample = [](const char* sim, double ts, std::optional<double> logical) {
    TelemetrySample s(sim, ts);
    s.logical_ts = logical;
    return s;
  };
  // Three X-Plane variants: logical time equal to the sample time, half a second off, and not set.
  // The equal one is the case that makes the builder declare the clock.
  const TelemetrySample xplane_logical = sample("xplane", 10.0, 10.0);
  const TelemetrySample xplane_other = sample("xplane", 10.0, 9.5);
  const TelemetrySample xplane_unstamped = sample("xplane", 10.0, std::nullopt);
  const TelemetrySample msfs_logical = sample("msfs", 10.0, 10.0);
  const Json declared = parse_json(R"({"measurement_clock_domain": "from_context"})");
  struct Case {
    const char* name;
    const TelemetrySample* sample;
    std::optional<std::string> context_sim;
    Json context_metadata;
    std::optional<std::string> expected;
  };
  // The context's simulator decides before the sample's: an X-Plane sample that would qualify
  // gives no entry when the context says `msfs`. The comparison ignores case, as the `MSFS` row
  // shows. For X-Plane without a qualifying sample, an entry already in the context is left as it
  // was.
  const Case cases[] = {
      {"x-plane sample on the logical clock", &xplane_logical, std::nullopt, Json::object(),
       "client_session_logical_seconds_v1"},
      {"logical time differs", &xplane_other, std::nullopt, Json::object(), std::nullopt},
      {"logical time absent keeps the context's entry", &xplane_unstamped, std::nullopt, declared, "from_context"},
      // Until the MSFS approach contract is built no MSFS sample passes the terminal-clock
      // test, so an MSFS finish never declares the clock, whoever wrote the entry.
      {"msfs sample on the logical clock", &msfs_logical, std::nullopt, declared, std::nullopt},
      {"no sample, MSFS in capitals", nullptr, "MSFS", declared, std::nullopt},
      {"msfs context with an x-plane sample", &xplane_logical, "msfs", Json::object(), std::nullopt},
      {"x-plane context without a sample", nullptr, "xplane", declared, "from_context"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const FlightSessionContext context{.sim = row.context_sim, .metadata = row.context_metadata};
    // The metadata is copied out of the temporary payload, which is gone after this statement. The
    // iterator found below needs a map that is still alive.
    const Json metadata =
        builder.build_flight_finished_payload({.session_context = &context, .sample = row.sample}).metadata;
    const auto found = metadata.find("measurement_clock_domain");
    EXPECT_EQ(found == metadata.end() ? std::nullopt : std::optional<std::string>(found->get<std::string>()),
              row.expected);
  }
  // The argument's entry is withdrawn for an MSFS flight too.
  const FlightSessionContext msfs{.sim = "msfs"};
  // Just the clock entry is removed: the unrelated `k` from the same argument must remain.
  EXPECT_EQ(
      text(builder
               .build_flight_finished_payload(
                   {.session_context = &msfs, .metadata = parse_json(R"({"measurement_clock_domain": "x", "k": 1})")})
               .metadata),
      R"({"k": 1})");
}

// Repeats a few of the stored-form rules through the builder, to show that it applies them to its
// own arguments and does not store the raw values.
TEST(FlightFinishedPayloadBuilder, BouncesAndTouchdownMapping) {
  const EventPayloadBuilder builder;
  EXPECT_EQ(builder.build_flight_finished_payload({.bounces = -2.0}).bounces, 0);
  EXPECT_EQ(builder.build_flight_finished_payload({.bounces = 2.7}).bounces, 2);
  EXPECT_EQ(builder.build_flight_finished_payload({.bounces = kNaN}).bounces, 0);
  // Coordinates given as a list or a text are dropped, since the field holds a mapping or nothing.
  EXPECT_EQ(builder.build_flight_finished_payload({.touchdown = parse_json("[48.1, 16.5]")}).touchdown, std::nullopt);
  EXPECT_EQ(builder.build_flight_finished_payload({.touchdown = Json("48.1,16.5")}).touchdown, std::nullopt);
}

// Passed and failed split the total between them, but skipped is a separate count based on
// severity and overlaps both.
TEST(FinishPayloadSummaries, RuleCounts) {
  // No rule results and an empty list of them both give zero counts.
  EXPECT_EQ(text(EventPayloadBuilder::rules_summary(std::nullopt).to_dict()),
            R"({"total_checks": 0, "passed_checks": 0, "failed_checks": 0, "skipped_checks": 0, )"
            R"("failed_rule_names": [], "key_flags": [], "results": []})");
  EXPECT_EQ(EventPayloadBuilder::rules_summary(std::vector<RuleResult>{}).total_checks, 0);
  // Passed are `A` and `C`, failed are the two `B` results, so 2 + 2 makes the total of 4. Skipped
  // are the first `B` and `C`, whose severity is exactly `info`; `Info` with a capital does not
  // match.
  const std::vector<RuleResult> findings = {
      {.name = "A", .passed = true, .severity = "warning"},
      {.name = "B", .passed = false, .severity = "info"},  // failed and skipped
      {.name = "B", .passed = false, .severity = "Info"},  // not "info": not skipped
      {.name = "C", .passed = true, .severity = "info", .trigger_evidence = Json("not a mapping")},
  };
  const RuleSummaryPayload summary = EventPayloadBuilder::rules_summary(findings);
  EXPECT_EQ(summary.total_checks, 4);
  EXPECT_EQ(summary.passed_checks, 2);
  EXPECT_EQ(summary.failed_checks, 2);
  EXPECT_EQ(summary.skipped_checks, 2);
  // Names are listed once per failure and not merged, so the list's length agrees with the failed
  // count.
  EXPECT_EQ(summary.failed_rule_names, (std::vector<std::string>{"B", "B"}));
  EXPECT_EQ(summary.key_flags, std::vector<std::string>{"rules_failed"});
  // Stops the test here if the size is wrong, because the lines below index the fourth element.
  ASSERT_EQ(summary.results.size(), 4U);
  EXPECT_EQ(summary.results[3].name, "C");
  // Evidence that is not a mapping is stored as absent, while the result that carries it is still
  // listed.
  EXPECT_EQ(summary.results[3].trigger_evidence, std::nullopt);
}

// Each part of a landing report may be missing by itself. The approach is left out here to show
// that touchdown and rollout are still summarised.
TEST(FinishPayloadSummaries, LandingPartsAreMadeIndependently) {
  LandingReport report;
  report.touchdown =
      std::make_shared<TouchdownReport>(TouchdownReport{.touchdown_detected = true, .flags = {"touchdown_flag"}});
  report.rollout = std::make_shared<RolloutReport>(
      RolloutReport{.rollout_completed = true, .rollout_completion_ts = 12.0, .flags = {"rollout_flag"}});
  report.flags = {"own"};
  const std::optional<LandingSummaryPayload> summary = EventPayloadBuilder::landing_summary(&report);
  ASSERT_TRUE(summary);
  EXPECT_FALSE(summary->approach);
  // Must hold before the parts are dereferenced below, hence an assertion that ends the test and
  // not one that continues.
  ASSERT_TRUE(summary->touchdown && summary->rollout);
  EXPECT_EQ(summary->rollout->rollout_completion_ts, 12.0);
  EXPECT_EQ(summary->flags, std::vector<std::string>{"own"});  // the parts keep their own flags
  // A missing report gives no summary at all, which is different from a summary filled with
  // defaults.
  EXPECT_FALSE(EventPayloadBuilder::landing_summary(nullptr));
  EXPECT_FALSE(EventPayloadBuilder::scoring_summary(nullptr));

  // A marker that was not reached and holds no checks gives no labels.
  ApproachReport approach;
  // Reached and checked are separate facts: this marker is reported as reached although it has no
  // checks to list.
  approach.marker_500.reached = true;
  const std::optional<ApproachSummaryPayload> markers = EventPayloadBuilder::approach_summary(&approach);
  ASSERT_TRUE(markers);
  EXPECT_FALSE(markers->marker_1000_reached);
  EXPECT_TRUE(markers->marker_500_reached);
  EXPECT_TRUE(markers->failed_checks.empty() && markers->skipped_checks.empty());
}

}  // namespace
}  // namespace flyvane_v2::core
