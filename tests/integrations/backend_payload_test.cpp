/*
 * Checks the JSON bodies that BackendPayloadAdapter builds for flight events, flight evidence and
 * telemetry points, mostly by comparing exact text, so key order and number format count as part
 * of the contract. A telemetry point goes from a sample through a request to a body, then through
 * the privacy projection, which edits that body in place, and last to wire text. The later tests
 * run this path twice, once with the field freshness inside the body and once with it spliced in
 * beside the body, and ask for the same bytes. Scripted X-Plane flights feed the longer
 * comparisons, while small hand-made samples cover the edge cases. The adapter takes its clock as
 * a function, so a test can fix the time or move it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "flyvane_v2/core/sensors/msfs_definition_delivery.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/diagnostics/diagnostic_privacy.hpp"
#include "flyvane_v2/core/session/event_payloads.hpp"
#include "flyvane_v2/core/telemetry/sample_field_freshness.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/integrations/backend_api.hpp"
#include "flyvane_v2/core/telemetry/xplane_field_freshness.hpp"
#include "support/flight_ticks.hpp"
#include "support/msfs_connector_packets.hpp"
#include "support/json.hpp"
#include "support/typed_freshness.hpp"

namespace flyvane_v2::integrations {
namespace {

using test::parse_json;

// Every key but "payload", in order, as one line.
std::string head(const Json& body) {
  // Works on a copy because erase changes the object, and callers go on to read the payload from
  // the same body.
  Json copy = body;
  copy.erase("payload");
  return copy.dump();
}

// With no record the body still has its full set of keys: the unknown ones are null, the event
// type comes from the method that was called, and the payload is an empty object. The event id is
// a fixed literal here, so the id derived for a missing record has to be the same on each run.
TEST(BackendEnvelope, FlightEventBodies) {
  const BackendPayloadAdapter adapter;
  EXPECT_EQ(adapter.build_flight_started_body(nullptr).dump(),
            R"({"schema_version":"flyvane_v2.backend.v1","payload_schema_version":null,"client_version":null,)"
            R"("event_id":"evt_2120d117be6d7c0b4f65d82f","idempotency_key":"evt_2120d117be6d7c0b4f65d82f",)"
            R"("event_type":"flight_started","event_timestamp":null,"session_id":null,"flight_id":null,"sim":null,)"
            R"("payload":{}})");

  // A record that brings its own id keeps it, and the idempotency key repeats that id instead of a
  // derived one. The client version stays null, as the record sets none, while the flight id is
  // null for the same reason.
  core::FlightStartedPayload started;
  started.schema_version = core::EVENT_SCHEMA_VERSION;
  started.event_id = "evt_own";
  started.event_type = "flight_started";
  started.timestamp = 1700000000.5;
  started.session_id = "s1";
  started.sim = "msfs";
  const Json body = adapter.build_flight_started_body(&started);
  EXPECT_EQ(head(body),
            R"({"schema_version":"flyvane_v2.backend.v1","payload_schema_version":"flyvane_v2.event.v1",)"
            R"("client_version":null,"event_id":"evt_own","idempotency_key":"evt_own","event_type":"flight_started",)"
            R"("event_timestamp":1700000000.5,"session_id":"s1","flight_id":null,"sim":"msfs"})");
  // The payload is the record's own mapping, unchanged, so fields lifted into the envelope also
  // stay inside the payload.
  EXPECT_EQ(body["payload"].dump(), started.to_dict().dump());

  // Only a missing record brings in the default event type. A record that is there with an empty
  // type sends the empty text, so the adapter must test for presence and not for emptiness.
  core::FlightFinishedPayload finished;
  finished.event_type = "";  // present though empty: kept
  EXPECT_EQ(adapter.build_flight_finished_body(&finished)["event_type"], "");
  EXPECT_EQ(adapter.build_flight_finished_body(nullptr)["event_type"], "flight_finished");

  // A stored finish (the record's mapping) is sent as the record would be.
  core::FlightFinishedPayload recorded;
  // Both routes, from the typed record and from its mapping, are compared as whole bodies. Any
  // identity, timestamp or null handled differently for a stored finish would show up here, and
  // the same finish would then reach the backend in two forms.
  recorded.schema_version = core::EVENT_SCHEMA_VERSION;
  recorded.event_type = "flight_finished";
  recorded.timestamp = 1700000100.25;
  recorded.session_id = "s1";
  recorded.flight_id = "f1";
  recorded.duration_seconds = 600.0;
  EXPECT_EQ(adapter.build_flight_finished_mapping_body(recorded.to_dict()).dump(),
            adapter.build_flight_finished_body(&recorded).dump());
  // A null Json counts as no record at all, just like a null pointer on the typed route.
  EXPECT_EQ(adapter.build_flight_finished_mapping_body(Json()).dump(), adapter.build_flight_finished_body(nullptr).dump());
}

// Normalising trims and lower-cases the event type. A type other than flight-evidence moves to
// evidence_subtype, appended at the end, and flight-evidence takes its place. A null payload
// becomes an empty object.
TEST(BackendEnvelope, FlightEvidenceNormalisationAndIdentity) {
  const Json marker = parse_json(R"({"event_type": " Client_Teleport_Marker_V1 ", "session_id": "s1"})");
  EXPECT_EQ(BackendPayloadAdapter::normalize_flight_evidence_payload(&marker).dump(),
            R"({"event_type":"flight-evidence","session_id":"s1","evidence_subtype":"client_teleport_marker_v1"})");
  // The trailing space and capitals are ignored when the type is recognised, yet the mapping comes
  // back exactly as it was given, with no subtype added.
  const Json other = parse_json(R"({"event_type": "Flight-Evidence "})");
  EXPECT_EQ(BackendPayloadAdapter::normalize_flight_evidence_payload(&other).dump(), other.dump());
  EXPECT_EQ(BackendPayloadAdapter::normalize_flight_evidence_payload(nullptr).dump(), "{}");

  const BackendPayloadAdapter adapter;
  const Json teleport = parse_json(
      R"({"event_type": "client_teleport_marker_v1", "session_id": "s1", "timestamp": "1970-01-02T00:00:00Z"})");
  // The timestamp text is read as UTC seconds for the envelope: midnight on the second day of 1970
  // is 24 * 3600 = 86400.0.
  Result<Json> body = adapter.build_flight_evidence_body(&teleport);
  ASSERT_TRUE(body.ok());
  EXPECT_EQ(head(*body),
            R"({"schema_version":"flyvane_v2.backend.v1","payload_schema_version":null,"client_version":null,)"
            R"("event_id":"evt_5d6c1f16afba1fb9fd2426c1","idempotency_key":"evt_5d6c1f16afba1fb9fd2426c1",)"
            R"("event_type":"flight-evidence","event_timestamp":86400.0,"session_id":"s1","flight_id":null,"sim":null})");
  EXPECT_EQ((*body)["payload"]["timestamp"], "1970-01-02T00:00:00Z");  // the payload keeps its text

  // An id in the payload wins over the derived one, as it does for flight events.
  Json own_id = teleport;
  own_id["event_id"] = "evt_mine";
  EXPECT_EQ(adapter.build_flight_evidence_body(&own_id)->at("event_id"), "evt_mine");
  // A number is taken as seconds already and passes to the envelope without parsing.
  Json numeric = teleport;
  numeric["timestamp"] = 86400.5;
  EXPECT_EQ(adapter.build_flight_evidence_body(&numeric)->at("event_timestamp"), 86400.5);
  // 02:00 at +02:00 is the same instant as the text above, but it is refused all the same: the
  // builder does not convert offsets. The result carries the error, so callers must check ok()
  // before they read the body.
  Json offset = teleport;
  offset["timestamp"] = "1970-01-02T02:00:00+02:00";
  const Result<Json> refused = adapter.build_flight_evidence_body(&offset);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().describe(), "ValueError: flight evidence timestamp must be explicit UTC");

  // The subtype seeds the id, so a freeze diagnostic and a marker of one moment differ.
  const Json freeze = parse_json(R"({"event_type": "flight-evidence", "evidence_subtype": "client_freeze_diagnostic_v1",
                                    "session_id": "s1", "timestamp": "1970-01-02T00:00:00Z"})");
  // The id is derived from the subtype, the session, the flight (none here) and the timestamp in
  // its original text form, not in its parsed form of 86400.0. Changing how any of these is
  // written changes the id and with it the idempotency key.
  EXPECT_EQ(adapter.build_flight_evidence_body(&freeze)->at("event_id"),
            BackendPayloadAdapter::fallback_event_id("client_freeze_diagnostic_v1", "s1", nullptr,
                                                     "1970-01-02T00:00:00Z"));
  EXPECT_NE(adapter.build_flight_evidence_body(&freeze)->at("event_id"), "evt_5d6c1f16afba1fb9fd2426c1");
  // Empty event id is present and kept; ts_utc stands in for a null timestamp.
  const Json mapping = parse_json(R"({"event_id": "", "timestamp": null, "ts_utc": 12})");
  const Json plain = *adapter.build_flight_evidence_body(&mapping);
  EXPECT_EQ(plain["idempotency_key"], "");
  EXPECT_EQ(plain["event_timestamp"], 12);
}

// Gives the sample three different times, 99.0 from the constructor, 12.5 logical and 11.0 from
// the source, so that a test can tell which one ended up in an output. The freshness mixes an
// entry that is an object with one that is a plain number, and the evidence fields are filled so
// that their removal from a point can be seen.
core::TelemetrySample sample_of(const char* sim) {
  core::TelemetrySample sample(sim, 99.0);
  sample.logical_ts = 12.5;
  sample.source_ts = 11.0;
  sample.source_generation = 4;
  sample.field_freshness = parse_json(R"({"vs_fpm": {"raw_value": 1, "fresh": true}, "note": 3})");
  sample.forensic_source_observations = parse_json(R"({"rows": [1]})");
  sample.fenix_approach_candidate = parse_json(R"({"variant": "A320", "sources": {}})");
  sample.slat_sensor_evidence = parse_json(R"({"x": 1})");
  sample.msfs_definition_delivery = parse_json(R"({"contract": "msfs_definition_delivery_v1"})");
  sample.msfs_frame_binding = parse_json(R"({"request_id": 1000000001})");
  return sample;
}

// No client version is given, so the default one is expected, and the event timestamp falls back
// to the sample's logical 12.5. The request only points at the sample, so the sample has to
// outlive each build.
TEST(TelemetryPointBody, EnvelopeIdentityAndSampleMapping) {
  const BackendPayloadAdapter adapter([] { return 100.0; });
  const core::TelemetrySample sample = sample_of("xplane");
  TelemetryPointRequest request;
  request.session_id = "s1";
  request.sample = &sample;
  request.point_sequence = 3;
  request.metadata = parse_json(R"({"bounces": 0})");
  const Json body = *adapter.build_telemetry_point_body(request);
  EXPECT_EQ(head(body),
            R"({"schema_version":"flyvane_v2.backend.v1","payload_schema_version":"flyvane_v2.telemetry.v1",)"
            R"("client_version":"flyvane_v2.dev","event_id":"evt_4f0bfb5f515b528ac25e4697",)"
            R"("idempotency_key":"evt_4f0bfb5f515b528ac25e4697","event_type":"telemetry_point",)"
            R"("event_timestamp":12.5,"session_id":"s1","flight_id":null,"sim":"xplane"})");
  const Json& mapping = body["payload"]["sample"];
  // The sample's ts is sent as the logical time 12.5, not as the 99.0 it was constructed with, so
  // that it agrees with the envelope's event_timestamp.
  EXPECT_EQ(mapping["ts"], 12.5);
  EXPECT_EQ(mapping["field_freshness"].dump(), R"({"vs_fpm":{"fresh":true},"note":3})");
  // These are internal to the client and must not travel in a point. Four of them are not set by
  // sample_of, so the list also covers keys that might otherwise leave as null.
  for (const char* gone : {"source_ts", "msfs_frame_binding", "forensic_source_observations", "slat_sensor_evidence",
                           "spoiler_sensor_evidence", "fenix_approach_candidate", "air_ground_field_evidence",
                           "weight_balance_evidence", "engine_sensor_evidence"}) {
    EXPECT_FALSE(mapping.contains(gone)) << gone;
  }
  EXPECT_TRUE(mapping.contains("engine_state_evidence"));
  // Fields no producer fills still travel, as null.
  for (const char* never_filled : {"selected_heading_deg", "runway_course_deg", "vertical_profile_context"}) {
    ASSERT_TRUE(mapping.contains(never_filled)) << never_filled;
    EXPECT_TRUE(mapping.at(never_filled).is_null()) << never_filled;
  }
  // The contract is expected second from the end, which ties the test to the order in which keys
  // are inserted. A new key added at the end of the mapping moves it and fails here.
  const auto last = std::prev(mapping.end(), 2);
  EXPECT_EQ(last.key(), "approach_source_contract");
  EXPECT_EQ(mapping["measurement_clock_domain"], "client_session_logical_seconds_v1");
  EXPECT_EQ(body["payload"]["metadata"].dump(), R"({"bounces":0})");
  // The sample itself is only read.
  EXPECT_EQ(sample.field_freshness->dump(), R"({"vs_fpm":{"raw_value":1,"fresh":true},"note":3})");

  // A later timestamp no longer describes the sample: no contract.
  request.timestamp = 13.0;
  // The explicit 13.0 replaces the logical 12.5 in both the envelope and the sample mapping. The
  // measurements still belong to 12.5, which is why the contract has to go.
  const Json later = *adapter.build_telemetry_point_body(request);
  EXPECT_EQ(later["event_timestamp"], 13.0);
  EXPECT_EQ(later["payload"]["sample"]["ts"], 13.0);
  EXPECT_FALSE(later["payload"]["sample"].contains("approach_source_contract"));
}

// The freshness leaves with each entry's own raw value cut and nothing else touched: a raw
// value deeper in an entry, entries that are no mapping and a map that is none stay as given.
TEST(TelemetryPointBody, FreshnessLeavesWithoutEntriesRawValues) {
  const BackendPayloadAdapter adapter([] { return 100.0; });
  // In the second row the top-level "raw_value" is the name of an entry whose value is 5, so it
  // stays, while the one inside the next entry is cut. The first row shows that the cut value may
  // be of any kind, here a number and a list, and that an entry may end up empty.
  const struct {
    const char* freshness;
    const char* sent;
  } cases[] = {
      {R"({"a": {"raw_value": 1}, "b": {"x": {"raw_value": 2}, "raw_value": [3], "y": null}})",
       R"({"a":{},"b":{"x":{"raw_value":2},"y":null}})"},
      {R"({"raw_value": 5, "q\"k": {"raw_value": 1, "fresh": false}, "e": []})", R"({"raw_value":5,"q\"k":{"fresh":false},"e":[]})"},
      {R"({})", R"({})"},
      {R"([{"raw_value": 1}])", R"([{"raw_value":1}])"},
      {R"("stale")", R"("stale")"},
  };
  for (const auto& c : cases) {
    core::TelemetrySample sample("xplane", 99.0);
    sample.field_freshness = parse_json(c.freshness);
    TelemetryPointRequest request;
    request.sample = &sample;
    request.point_sequence = 1;
    const Json body = *adapter.build_telemetry_point_body(request);
    EXPECT_EQ(body["payload"]["sample"]["field_freshness"].dump(), c.sent) << c.freshness;
  }
}

// Over a whole flight as the X-Plane listener publishes it (its freshness map typed, each
// entry's JSON written from its record), each point's sent text is the text of the same point
// whose freshness was copied and stripped first, and the freshness it carries is that copy.
TEST(TelemetryPointBody, FlightPointsSendTheCopiedAndStrippedFreshness) {
  // JSON has no way to write NaN or infinity, so these go out as null. Both sides of a comparison
  // must use the same setting, or a non-finite reading would make them differ for the wrong
  // reason.
  pyjson::DumpsOptions wire;
  wire.non_finite_as_null = true;
  // Returns the whole wire text together with the freshness part alone. The projection edits the
  // body in place, so the freshness is read after it, as it would be sent. An empty optional from
  // apply_to_envelope means that the body was not refused.
  const auto sent = [&](const BackendPayloadAdapter& adapter, const core::TelemetrySample& sample, std::int64_t n) {
    TelemetryPointRequest request;
    request.session_id = "S-1";
    request.flight_id = "F-1";
    request.sample = &sample;
    request.point_sequence = n;
    request.metadata = parse_json(R"({"window": "cockpit"})");
    Json body = *adapter.build_telemetry_point_body(request);
    EXPECT_FALSE(core::diagnostic_privacy::apply_to_envelope(body, nullptr, 0.0).has_value());
    return std::pair{pyjson::dumps(body, wire), pyjson::dumps(body["payload"]["sample"]["field_freshness"], wire)};
  };
  // At four times the rate a tick lies 2 s of the flight from the last: every stage, fewer ticks.
  const test::ScriptedFlight flight({.sim_rate = 4.0, .cruise_sec = 10.0});
  test::FlightTicks ticks(test::FlightSimulator::xplane, flight);
  // The adapter runs on the clock of the scripted ticks, so that its time follows the flight and
  // not the machine running the test.
  const BackendPayloadAdapter adapter(ticks.monotonic_clock());
  std::int64_t points = 0;
  std::int64_t raw_values = 0;
  while (const std::optional<test::FlightTick> tick = ticks.next()) {
    // Each tick is counted but only one in five is compared, which keeps the test short. With more
    // than 100 ticks, as asserted below, at least 20 points are compared.
    if (++points % 5 != 0) continue;
    const core::TelemetrySample& sample = *tick->sample;
    // Makes sure that the map is still in its deferred form. If the listener handed over plain
    // JSON, the test would compare JSON with JSON and prove nothing about the typed route.
    ASSERT_NE(sample.field_freshness.deferred(), nullptr) << "point " << points;
    Json stripped = sample.field_freshness.to_json();
    for (auto& [name, entry] : stripped.items()) {
      // erase returns how many keys it removed, 0 or 1, so the sum counts the entries that really
      // had a raw value to cut.
      if (entry.is_object()) raw_values += static_cast<std::int64_t>(entry.erase("raw_value"));
    }
    // The published sample is const and shared with the tick, so the stripped map goes into a
    // copy. Assigning plain JSON also turns the copy's freshness from a deferred map into an
    // ordinary one, which takes the other route through the builder.
    core::TelemetrySample copied = sample;
    copied.field_freshness = stripped;
    const auto [text, freshness] = sent(adapter, sample, points);
    ASSERT_EQ(text, sent(adapter, copied, points).first) << "point " << points;
    ASSERT_EQ(freshness, pyjson::dumps(stripped, wire)) << "point " << points;
  }
  EXPECT_GT(points, 100);
  // Guards against a comparison that passes because nothing was there to strip. As only one tick
  // in five is examined, exceeding the tick count means more than five raw values per compared
  // point on average.
  EXPECT_GT(raw_values, points);
}

// A point built before anybody asked for the listener's freshness JSON writes its freshness
// from the typed records, leaves the published document unwritten, and sends the same text
// as the point built from that JSON once it is written.
TEST(TelemetryPointBody, UnwrittenListenerFreshnessSendsWhatItsJsonWould) {
  pyjson::DumpsOptions wire;
  wire.non_finite_as_null = true;
  const test::ScriptedFlight flight({.sim_rate = 4.0, .cruise_sec = 10.0});
  test::FlightTicks ticks(test::FlightSimulator::xplane, flight);
  const BackendPayloadAdapter adapter(ticks.monotonic_clock());
  // The same steps as for sending a point without consent: build, project in place, write. The
  // lambda serves both the typed sample and its JSON copy, so the two texts can differ only
  // through the freshness.
  const auto text_of = [&](const core::TelemetrySample& sample, std::int64_t n) {
    TelemetryPointRequest request;
    request.session_id = "S-1";
    request.sample = &sample;
    request.point_sequence = n;
    Json body = *adapter.build_telemetry_point_body(request);
    EXPECT_FALSE(core::diagnostic_privacy::apply_to_envelope(body, nullptr, 0.0).has_value());
    return pyjson::dumps(body, wire);
  };
  std::int64_t points = 0;
  while (const std::optional<test::FlightTick> tick = ticks.next()) {
    if (++points % 5 != 0) continue;
    const core::TelemetrySample& sample = *tick->sample;
    // deferred() gives the general interface, and value_written() belongs to the typed map, hence
    // the cast. The assertion fixes the starting state: the map is typed and nobody has asked for
    // its JSON yet.
    const auto* typed = dynamic_cast<const core::TypedFieldFreshness*>(sample.field_freshness.deferred());
    ASSERT_TRUE(typed != nullptr && !typed->value_written()) << "point " << points;
    // The point must be built before the to_json() call further down. Asking for the JSON first
    // would end the unwritten state, and this build would no longer show that the records alone
    // are enough.
    const std::string sent = text_of(sample, points);
    EXPECT_FALSE(typed->value_written()) << "point " << points;
    core::TelemetrySample copied = sample;
    copied.field_freshness = sample.field_freshness.to_json();
    ASSERT_EQ(sent, text_of(copied, points)) << "point " << points;
  }
  EXPECT_GT(points, 100);
}

// A request without a sample is still valid: the sample becomes an empty object, while the sim and
// the event timestamp become null. Missing metadata becomes an empty object too.
TEST(TelemetryPointBody, ArgumentsAndEdgeFields) {
  const BackendPayloadAdapter adapter([] { return 100.0; });
  TelemetryPointRequest request;
  request.session_id = "s1";
  // A fractional sequence is cut towards zero, so 3.9 is sent as 3 and also enters the id seed as
  // 3.
  request.point_sequence = 3.9;
  // An empty client version is replaced by the default. This differs from the event type of a
  // flight event, where an empty text is kept.
  request.client_version = "";
  const Json bare = *adapter.build_telemetry_point_body(request);
  EXPECT_EQ(bare["payload"].dump(),
            R"({"session_id":"s1","flight_id":null,"point_sequence":3,"sample":{},"metadata":{}})");
  // The last part of the seed is the timestamp's text, a colon and the sequence. A missing
  // timestamp is written as "None", the way Python prints it, and so gives "None:3".
  EXPECT_EQ(bare["event_id"], BackendPayloadAdapter::fallback_event_id("telemetry_point", "s1", nullptr, "None:3"));
  EXPECT_TRUE(bare["sim"].is_null());
  EXPECT_TRUE(bare["event_timestamp"].is_null());
  EXPECT_EQ(bare["client_version"], "flyvane_v2.dev");
  // The timestamp enters the seed as Python's repr of a float: 12.0 keeps its ".0", and 0.00005
  // turns into "5e-05" because repr changes to exponent form below 0.0001. Any other number
  // formatting, such as "12" or "0.000050", would give the same point a different id.
  request.timestamp = 12.0;
  EXPECT_EQ(adapter.build_telemetry_point_body(request)->at("event_id"),
            BackendPayloadAdapter::fallback_event_id("telemetry_point", "s1", nullptr, "12.0:3"));
  request.timestamp = 0.00005;
  EXPECT_EQ(adapter.build_telemetry_point_body(request)->at("event_id"),
            BackendPayloadAdapter::fallback_event_id("telemetry_point", "s1", nullptr, "5e-05:3"));

  // Text is refused even when it holds a number; there is no silent conversion.
  request.point_sequence = "3";
  EXPECT_EQ(adapter.build_telemetry_point_body(request).error().kind_name, "TypeError");
  // Puts a valid sequence back first, so that the array given as metadata is the only reason left
  // for the refusal.
  request.point_sequence = 3;
  request.metadata = Json::array();
  EXPECT_EQ(adapter.build_telemetry_point_body(request).error().kind_name, "TypeError");

  // A LevelUp record without a session id gets the point's; others stay as they are.
  core::TelemetrySample sample = sample_of("xplane");
  sample.approach_observations = parse_json(R"({"profile": "levelup", "session_id": null, "sources": []})");
  // Resets the request, because the invalid metadata and the timestamp of the earlier steps would
  // otherwise carry over into this build.
  request = {};
  request.session_id = "s1";
  request.sample = &sample;
  EXPECT_EQ(adapter.build_telemetry_point_body(request)->at("payload")["sample"]["approach_observations"].dump(),
            R"({"profile":"levelup","session_id":"s1","sources":[]})");
  sample.approach_observations = parse_json(R"({"profile": "LevelUp"})");
  EXPECT_EQ(adapter.build_telemetry_point_body(request)->at("payload")["sample"]["approach_observations"].dump(),
            R"({"profile":"LevelUp"})");
}

TEST(TelemetryPointBody, MsfsPointCarriesTheCheckedDeliveryAgedAtSerialisation) {
  // The adapter's clock reads this variable by reference, so assigning to it later moves the time
  // without building a new adapter.
  double now = 100.0;
  const BackendPayloadAdapter adapter([&now] { return now; });
  core::TelemetrySample sample = sample_of("msfs");
  Json block = test::delivery_block(test::DeliveryScript{});
  block["delivery_state"] = "DELIVERED";
  // The delivery goes through normalize first, so that the sample holds a block in checked form. A
  // bare block is withheld from the point, as the next test shows.
  sample.msfs_definition_delivery = *core::msfs_definition_delivery::normalize(block);
  // The age is counted from this receipt time. At the first build it is 100.0 - 98.0 = 2.0 s,
  // which still counts as delivered.
  sample.received_monotonic = 98.0;
  TelemetryPointRequest request;
  request.session_id = "s1";
  request.sample = &sample;
  const Json fresh = adapter.build_telemetry_point_body(request)->at("payload")["sample"]["msfs_definition_delivery"];
  EXPECT_EQ(fresh["delivery_state"], "DELIVERED");
  EXPECT_EQ(fresh["logical_ts"], 12.5);
  EXPECT_EQ(fresh["source_authority"], "NOT_VERIFIED");
  now = 101.5;  // 3.5 s after receipt: older than the delivery's time bound
  // The sample has not changed between the two builds; only the clock has. The age is therefore
  // worked out anew at each build, and going stale also marks the state of the field update, not
  // just that of the whole delivery.
  const Json stale = adapter.build_telemetry_point_body(request)->at("payload")["sample"]["msfs_definition_delivery"];
  EXPECT_EQ(stale["delivery_state"], "STALE_DELIVERY");
  EXPECT_EQ(stale["field_updates"]["ias_kts"]["state"], "STALE_DELIVERY");
  // A point for another logical time carries no delivery.
  request.timestamp = 13.0;
  EXPECT_FALSE(adapter.build_telemetry_point_body(request)->at("payload")["sample"].contains("msfs_definition_delivery"));
}

TEST(TelemetryPointBody, MsfsPointWithholdsUncheckedDeliveryAndFrameEvidence) {
  const BackendPayloadAdapter adapter([] { return 100.0; });
  core::TelemetrySample sample = sample_of("msfs");
  // Received one second before the adapter's fixed 100.0, so the delivery is withheld for its
  // content, a bare contract name, and not for its age.
  sample.received_monotonic = 99.0;
  TelemetryPointRequest request;
  request.session_id = "s1";
  request.sample = &sample;
  const Json mapping = adapter.build_telemetry_point_body(request)->at("payload")["sample"];
  // No definition delivery passes the checked contract yet, and no frame binding qualifies.
  EXPECT_FALSE(mapping.contains("msfs_definition_delivery"));
  EXPECT_FALSE(mapping.contains("approach_source_contract"));
  EXPECT_FALSE(mapping.contains("fenix_approach_observations"));

  // The forensic snapshot is a different view of the same sample. It keeps what a point leaves
  // out, such as the source time, the raw values and the delivery block as it stands, and its ts
  // is the constructor's 99.0 instead of the logical 12.5. The frame binding and the slat evidence
  // stay out of it as well.
  const std::optional<Json> snapshot = adapter.forensic_snapshot(&sample);
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_EQ((*snapshot)["source_ts"], 11.0);
  EXPECT_EQ((*snapshot)["ts"], 99.0);
  EXPECT_EQ((*snapshot)["field_freshness"]["vs_fpm"]["raw_value"], 1);
  EXPECT_EQ((*snapshot)["msfs_definition_delivery"].dump(), R"({"contract":"msfs_definition_delivery_v1"})");
  EXPECT_FALSE(snapshot->contains("msfs_frame_binding"));
  EXPECT_FALSE(snapshot->contains("slat_sensor_evidence"));
  // The source observations are added last, so the order of keys is checked here too.
  EXPECT_EQ(std::prev(snapshot->end()).key(), "forensic_source_observations");
  EXPECT_EQ((*snapshot)["forensic_source_observations"].dump(), R"({"rows":[1]})");
  EXPECT_FALSE(adapter.forensic_snapshot(nullptr).has_value());
}

// A sample mapping whose frame fields went through the frame-binding contract.
Json bound_mapping() {
  // Both entries have each generation equal to its current one, and the same status, age and
  // source mode. What sets them apart for the test is "fresh": true for the altitude and the
  // number 1 for the airspeed. A test that needs a field to fail changes one generation in its own
  // copy.
  return parse_json(R"({"source_generation": 4, "aircraft_identity_generation": 1, "profile_generation": 2,
    "radio_alt_ft": 1200.0, "ias_kts": 140.0,
    "field_freshness": {
      "radio_alt_ft": {"source": "RADIO HEIGHT", "fresh": true, "status": "observed", "age_sec": 0.2,
        "source_mode": "simconnect_frame_trigger_request_response", "source_generation": 4, "current_source_generation": 4,
        "aircraft_identity_generation": 1, "current_aircraft_identity_generation": 1,
        "profile_generation": 2, "current_profile_generation": 2},
      "ias_kts": {"source": "AIRSPEED INDICATED", "fresh": 1, "status": "observed", "age_sec": 0.2,
        "source_mode": "simconnect_frame_trigger_request_response", "source_generation": 4, "current_source_generation": 4,
        "aircraft_identity_generation": 1, "current_aircraft_identity_generation": 1,
        "profile_generation": 2, "current_profile_generation": 2}}})");
}

TEST(TelemetryPointBody, FenixObservationBindsOnlyQualifiedFrameFields) {
  core::TelemetrySample sample("msfs", 1.0);
  sample.logical_ts = 50.0;
  sample.source_instance_id = "msfs-udp";
  sample.msfs_frame_binding = parse_json(R"({"request_id": 1000000007})");
  sample.fenix_approach_candidate = parse_json(R"({"variant": "A320", "sources": {"FLAPS HANDLE INDEX": 2}})");
  Json mapping = bound_mapping();
  // Writes the observation and the frame's request id straight into the mapping. The candidate's
  // sources, an object from name to value, become a list of records with a source, a raw value and
  // a unit.
  BackendPayloadAdapter::bind_fenix_observation(sample, mapping);
  EXPECT_EQ(mapping["fenix_frame_request_id"], 1000000007);
  const Json& observation = mapping["fenix_approach_observations"];
  EXPECT_EQ(observation["frame_fields"].dump(),  // "fresh": 1 is no boolean true: ias_kts stays out
            R"({"radio_alt_ft":{"source":"RADIO HEIGHT","unit":"ft","value":1200.0,"age_sec":0.2,)"
            R"("source_mode":"simconnect_frame_trigger_request_response"}})");
  EXPECT_EQ(observation["sources"].dump(), R"([{"source":"FLAPS HANDLE INDEX","raw":2,"unit":"number"}])");

  // One generation that has moved on, 3 against the entry's own 2, is enough to drop the altitude.
  // The airspeed was out already, so frame_fields is empty, but the observation itself is still
  // written.
  Json generation_moved = bound_mapping();
  generation_moved["field_freshness"]["radio_alt_ft"]["current_profile_generation"] = 3;
  BackendPayloadAdapter::bind_fenix_observation(sample, generation_moved);
  EXPECT_EQ(generation_moved["fenix_approach_observations"]["frame_fields"].dump(), "{}");

  // A candidate that is no object, or whose sources are a list where an object is needed, must
  // leave the mapping untouched. Comparing the full text also catches a request id written before
  // the candidate was found unusable.
  for (const char* candidate : {R"("text")", R"({"variant": "A320", "sources": []})"}) {
    core::TelemetrySample odd = sample;
    odd.fenix_approach_candidate = parse_json(candidate);
    Json untouched = bound_mapping();
    BackendPayloadAdapter::bind_fenix_observation(odd, untouched);
    EXPECT_EQ(untouched.dump(), bound_mapping().dump());
  }
  core::TelemetrySample unbound = sample;
  unbound.msfs_frame_binding = parse_json("{}");  // no request id: no observation
  Json without_id = bound_mapping();
  BackendPayloadAdapter::bind_fenix_observation(unbound, without_id);
  EXPECT_FALSE(without_id.contains("fenix_approach_observations"));
}

// ---- the body with its freshness map spliced in at send time

// Consent active and the server's capability current: nothing is stripped.
struct ConsentGiven final : core::diagnostic_privacy::ConsentView {
  bool consent_stopped() const noexcept override { return false; }
  core::diagnostic_privacy::CapabilitySnapshot capability_snapshot() const override { return {true, 1.0, true}; }
};

// What leaves for a point: the projection's refusal, or the wire text.
struct Sent {
  // When this is set, the text is empty, because a refused body is not written.
  std::optional<std::string> refused;
  std::string text;
  // Tells whether the freshness really waited beside the body. Without it, a build that quietly
  // used the tree would pass each byte comparison.
  bool spliced = false;
};

// Where two long texts part: empty when they are the same, else the offset and a little of each.
std::string where_they_part(const std::string& a, const std::string& b) {
  if (a == b) return {};
  std::size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  // If one text is the start of the other, the offset equals the shorter length. substr accepts
  // that position and gives an empty piece, so "ab" and "abc" part at byte 2, with "" against "c".
  return "at byte " + std::to_string(at) + ": \"" + a.substr(at, 60) + "\" against \"" + b.substr(at, 60) + "\"";
}

// The point as a tree: built, projected and written whole.
Sent sent_as_tree(const BackendPayloadAdapter& adapter, const TelemetryPointRequest& request,
                  const core::diagnostic_privacy::ConsentView* consent) {
  // This is the reference for the spliced route, so it must use the same wire options, the same
  // consent and the same time of 1.0 as sent_spliced.
  pyjson::DumpsOptions wire;
  wire.non_finite_as_null = true;
  Json body = *adapter.build_telemetry_point_body(request);
  if (auto refused = core::diagnostic_privacy::apply_to_envelope(body, consent, 1.0)) return {refused->message, {}};
  return {std::nullopt, pyjson::dumps(body, wire)};
}

// The same point with its freshness beside the body, projected and written as the transport does.
Sent sent_spliced(const BackendPayloadAdapter& adapter, const TelemetryPointRequest& request,
                  const core::diagnostic_privacy::ConsentView* consent) {
  pyjson::DumpsOptions wire;
  wire.non_finite_as_null = true;
  SplicedBody built = *adapter.build_spliced_telemetry_point_body(request);
  // A null block means that the builder left the freshness inside the body. The null splice then
  // tells the projection and the writer below to treat the body as an ordinary tree.
  core::BodySplice* splice = built.splice.block ? &built.splice : nullptr;
  // The splice has to go through the projection together with the body. The map's entries count
  // towards the size bounds, and its raw block keys must be stripped, although neither can be seen
  // in the body alone.
  if (auto refused = core::diagnostic_privacy::apply_to_envelope(built.body, splice, consent, 1.0)) {
    return {refused->message, {}, splice != nullptr};
  }
  return {std::nullopt, splice ? core::spliced_wire_text(built.body, *splice) : pyjson::dumps(built.body, wire),
          splice != nullptr};
}

// A typed map, as the listener publishes one, that holds what the writer must escape and
// turn into null, and keys the privacy step strips as raw blocks.
core::FieldFreshnessMap awkward_map() {
  using Limitation = core::FreshnessValidity::Limitation;
  core::FieldFreshnessMap map;
  core::RrefFreshnessRecord odd = test::observed_freshness_record("sim/q\"uote\\d\u00e9\U0001F600");
  // NaN and both infinities stand in three different number fields, each of which must leave as
  // null.
  odd.age_sec = std::numeric_limits<double>::quiet_NaN();
  odd.freshness_limit_sec = std::numeric_limits<double>::infinity();
  odd.last_observed_epoch = -std::numeric_limits<double>::infinity();
  core::FieldFreshnessEntry escaped(odd);
  const std::vector<std::string_view> sources{"a\tb", "\u00fc", "sim/q\"uote"};
  escaped.set_sources(sources);
  escaped.mark({"partial", "low", Limitation::text, "why \"not\"\n"});
  map.append_new("k\"e\\y\u00e9", std::move(escaped));
  core::FieldFreshnessEntry limited(test::observed_freshness_record("sim/b"));
  // This entry has a limitation whose reason is null, while the one above carries text, so both
  // ways of writing limitation_reason are covered.
  limited.mark({"unavailable", "none", Limitation::null, {}});
  map.append_new("vs_fpm", std::move(limited));
  // These keys are placed between vs_fpm and on_ground on purpose. Once the privacy step has cut
  // them, the two neighbours must meet with a single comma between them, which is where a writer
  // that skips entries can easily slip.
  for (const std::string_view raw : {"approach_observations", "forensic_batch", "FMA_observations"}) {
    map.append_new(raw, core::FieldFreshnessEntry(test::observed_freshness_record(raw)));
  }
  map.append_new("on_ground", core::FieldFreshnessEntry(test::observed_freshness_record("sim/c")));
  return map;
}

// The wire bytes of a point whose freshness map waits beside its body are those of the same
// point built, projected and written as one tree, for every kind of point and either consent.
TEST(TelemetryPointBodySplice, WritesTheTreesBytes) {
  // The expected spliced flag of each row records when the builder splices: only for a typed map
  // that has not been written yet, on a sample that is not from msfs. The other rows must fall
  // back to the tree and still give the same bytes.
  const BackendPayloadAdapter adapter([] { return 100.0; });
  const ConsentGiven consent;
  struct Row {
    const char* name;
    core::TelemetrySample sample;
    bool spliced;
  };
  std::vector<Row> rows;
  rows.push_back({"msfs sample, freshness as JSON", sample_of("msfs"), false});
  rows.push_back({"xplane sample, freshness as JSON", sample_of("xplane"), false});
  {
    core::TelemetrySample typed = sample_of("xplane");
    typed.field_freshness =
        core::Evidence::deferred_json(std::make_shared<const test::CountingTypedFreshness>(awkward_map(), false));
    // The sample itself now holds a key that the privacy step strips, and below it a NaN, so
    // stripping and null writing are also tested in the part of the body outside the map.
    typed.approach_observations = parse_json(R"({"profile": "zibo", "nested": {"raw_value": 1}})");
    typed.vs_fpm = std::numeric_limits<double>::quiet_NaN();
    rows.push_back({"typed map with escapes, NaN, inf and raw block keys", typed, true});
    // The second constructor argument says whether the map's JSON counts as written. This row
    // differs from the one before in that flag alone, so the flag is what decides against the
    // splice.
    core::TelemetrySample written = typed;
    written.field_freshness =
        core::Evidence::deferred_json(std::make_shared<const test::CountingTypedFreshness>(awkward_map(), true));
    rows.push_back({"typed map already written", written, false});
    core::TelemetrySample msfs = typed;
    msfs.sim = "msfs";
    rows.push_back({"typed map of an msfs sample", msfs, false});
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TelemetryPointRequest request;
    request.session_id = "s1";
    request.flight_id = "F-\u00e9";
    request.sample = &row.sample;
    request.point_sequence = 4;
    request.metadata = parse_json(R"({"FMA_observations": {"x": 1}, "note": "\"q\""})");
    // The casts give both list elements one pointer type, which the braced list needs in order to
    // be deduced. A null view stands for no consent.
    for (const core::diagnostic_privacy::ConsentView* view :
         {static_cast<const core::diagnostic_privacy::ConsentView*>(nullptr),
          static_cast<const core::diagnostic_privacy::ConsentView*>(&consent)}) {
      SCOPED_TRACE(view != nullptr ? "consent given" : "consent off");
      const Sent tree = sent_as_tree(adapter, request, view);
      const Sent spliced = sent_spliced(adapter, request, view);
      EXPECT_EQ(spliced.spliced, row.spliced);
      // Without these two checks, a pair of refusals would compare two empty texts and pass.
      ASSERT_FALSE(tree.refused.has_value());
      ASSERT_FALSE(spliced.refused.has_value());
      EXPECT_EQ(where_they_part(spliced.text, tree.text), "");
    }
  }

  // The awkward map's text, spelled out once: raw values cut, escapes and nulls as dumps writes them.
  core::TelemetrySample typed("xplane", 1.0);
  typed.field_freshness =
      core::Evidence::deferred_json(std::make_shared<const test::CountingTypedFreshness>(awkward_map(), false));
  TelemetryPointRequest request;
  request.sample = &typed;
  request.point_sequence = 1;
  const std::string text = sent_spliced(adapter, request, nullptr).text;
  EXPECT_NE(text.find(R"("field_freshness": {"k\"e\\y\u00e9": {"status": "observed", "source": )"
                      R"("sim/q\"uote\\d\u00e9\ud83d\ude00", "last_observed_at": "2023-11-14T22:13:20.050000Z", )"
                      R"("last_observed_epoch": null, "last_observed_packet_sequence": 3, "age_sec": null, )"
                      R"("freshness_limit_sec": null, )"),
            std::string::npos);
  EXPECT_NE(text.find(R"("fresh": true, "reason": "observed", "sources": ["a\tb", "\u00fc", "sim/q\"uote"], )"
                      R"("validity_status": "partial", "confidence": "low", "limitation_reason": "why \"not\"\n"}, )"
                      R"("vs_fpm": {"status": "observed", "source": "sim/b", )"),
            std::string::npos);
  // The three raw block entries once stood between these two. Finding them side by side shows that
  // the entries went together with their commas.
  EXPECT_NE(text.find(R"("limitation_reason": null}, "on_ground": {)"), std::string::npos);
  EXPECT_EQ(text.find("raw_value"), std::string::npos);
  EXPECT_EQ(text.find("forensic_batch"), std::string::npos);
}

// The room made for a spliced text beforehand (the last body's size) changes no byte of it,
// whether it is none, short of the text by far or by one, exact, or more than enough, and
// whether it is made afresh or in a spare text's storage.
TEST(TelemetryPointBodySplice, RoomMadeBeforehandChangesNoByte) {
  const BackendPayloadAdapter adapter([] { return 100.0; });
  core::TelemetrySample typed("xplane", 1.0);
  typed.field_freshness =
      core::Evidence::deferred_json(std::make_shared<const test::CountingTypedFreshness>(awkward_map(), false));
  struct Body {
    const char* name;
    Json metadata;
  };
  Json large = parse_json(R"({"int": -12, "float": 1e-05, "whole": 1e+16, "flag": false, "none": null})");
  // The long run of plain characters forces the text far beyond the small rooms tried below, and
  // the characters that need escaping come right after it, once the storage has had to grow.
  large["text"] = std::string(300'000, 'y') + "\"\\\u00e9\t";
  const Body bodies[] = {{"empty metadata", Json::object()}, {"large metadata with escapes and numbers", large}};
  for (const Body& body : bodies) {
    SCOPED_TRACE(body.name);
    TelemetryPointRequest request;
    request.session_id = "s1";
    request.sample = &typed;
    request.point_sequence = 2;
    request.metadata = body.metadata;
    SplicedBody built = *adapter.build_spliced_telemetry_point_body(request);
    ASSERT_NE(built.splice.block, nullptr);
    ASSERT_FALSE(core::diagnostic_privacy::apply_to_envelope(built.body, &built.splice, nullptr, 1.0).has_value());
    // Written with no room given, this text is the reference for all the sizes below. The same
    // body and splice are written again many times, so writing must leave both as they were.
    const std::string text = core::spliced_wire_text(built.body, built.splice);
    const std::size_t n = text.size();
    for (const std::size_t room : {std::size_t{1}, n / 3, n - 1, n, n + 1, 3 * n}) {
      SCOPED_TRACE("room " + std::to_string(room) + " for " + std::to_string(n));
      EXPECT_EQ(where_they_part(core::spliced_wire_text(built.body, built.splice, room), text), "");
      // In a spare text's storage: shorter or longer than the text, its bytes all written over.
      for (const std::size_t spare : {n / 2, n - 1, 2 * n}) {
        SCOPED_TRACE("spare " + std::to_string(spare));
        // The spare is filled with '}' so that any byte left over from it would change the text.
        // With 2 * n bytes the result must also be cut down to n, and with n / 2 it must grow past
        // the storage it was given.
        EXPECT_EQ(where_they_part(core::spliced_wire_text(built.body, built.splice, room, std::string(spare, '}')), text),
                  "");
      }
    }
  }
}

// A point body built on a thread that gave its last sent body back writes the point's
// metadata over the kept one: with values changed (longer and shorter texts, another kind),
// members added and gone, a raw block the privacy step strips, none at all, empty and back, each
// body reads byte for byte as one built afresh on a thread that kept nothing.
TEST(TelemetryPointBody, BuiltOverAGivenBackBodyReadsAsOneBuiltAfresh) {
  const BackendPayloadAdapter adapter([] { return 100.0; });
  const core::TelemetrySample sample("xplane", 1.0);
  struct Step {
    // The metadata is optional because none at all and an empty object are separate steps, both of
    // which have to clear members kept from an earlier body.
    const char* name;
    std::optional<const char*> metadata;
  };
  // The order matters: each step is written over the body the one before gave back. After "a raw
  // block", that body has already lost its approach_observations to the privacy step, so the
  // following step must put the member back in its right place and not rely on finding it.
  const Step steps[] = {
      {"first", R"({"a": 1, "b": "text", "c": {"x": 1.5, "y": [1, 2]}, "d": [true]})"},
      {"values changed", R"({"a": 2, "b": "a longer text than the first", "c": {"x": null, "y": [1, 2, 3]}, "d": []})"},
      {"the same again", R"({"a": 2, "b": "a longer text than the first", "c": {"x": null, "y": [1, 2, 3]}, "d": []})"},
      {"a member added", R"({"a": 2, "b": "t", "c": {"x": 0.5, "y": []}, "d": [], "e": "new"})"},
      {"a member gone", R"({"a": 3, "c": {"x": 0.5, "y": []}, "d": [], "e": "new"})"},
      {"another kind", R"({"a": "three", "c": [1], "d": {"k": 1}, "e": 1e+16})"},
      {"a raw block", R"({"a": 4, "approach_observations": {"profile": "p"}, "e": "x"})"},
      {"after the stripped one", R"({"a": 5, "approach_observations": {"profile": "q"}, "e": "y"})"},
      {"none", std::nullopt},
      {"empty", R"({})"},
      {"back to members", R"({"a": 6, "b": "text", "c": {"x": 1.5, "y": [1, 2]}, "d": [true]})"},
  };
  std::int64_t sequence = 0;
  // The text has to be taken before the body is given back, since giving it back moves the body
  // away. What the thread keeps is therefore the projected body, not the one first built.
  const auto sent_text = [&](const TelemetryPointRequest& request) {
    Json body = *adapter.build_telemetry_point_body(request);
    EXPECT_FALSE(core::diagnostic_privacy::apply_to_envelope(body, nullptr, nullptr, 1.0).has_value());
    std::string text = pyjson::dumps(body);
    BackendPayloadAdapter::give_back_telemetry_point_body(std::move(body));
    return text;
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    TelemetryPointRequest request;
    request.session_id = "s1";
    request.sample = &sample;
    request.point_sequence = ++sequence;
    if (step.metadata) request.metadata = parse_json(*step.metadata);
    // Runs on the test's own thread, which holds the body of the step before. The same request
    // then runs on a new thread, where nothing has been kept, so sequence and id are equal and
    // only the reuse differs. The join comes before the comparison because the thread writes into
    // a local variable.
    const std::string over_kept = sent_text(request);
    std::string afresh;
    std::thread([&] { afresh = sent_text(request); }).join();
    EXPECT_EQ(over_kept, afresh);
    // The builder may copy from the request's metadata but must not move out of it or edit it; the
    // request is used for two builds.
    EXPECT_EQ(request.metadata, step.metadata ? std::optional<Json>(parse_json(*step.metadata)) : std::nullopt);
  }
}

// Over a flight as the X-Plane listener publishes it, each point's spliced text is its
// tree's, with consent off (the raw blocks stripped) and given.
TEST(TelemetryPointBodySplice, ListenerFlightPointsWriteTheTreesBytes) {
  const test::ScriptedFlight flight({.sim_rate = 4.0, .cruise_sec = 10.0});
  test::FlightTicks ticks(test::FlightSimulator::xplane, flight);
  const BackendPayloadAdapter adapter(ticks.monotonic_clock());
  const ConsentGiven consent;
  std::int64_t points = 0;
  while (const std::optional<test::FlightTick> tick = ticks.next()) {
    // One tick in seven is compared, so more than 100 ticks give at least 14 points, each under
    // both consents.
    if (++points % 7 != 0) continue;
    TelemetryPointRequest request;
    request.session_id = "S-1";
    request.flight_id = "F-1";
    request.sample = tick->sample.get();
    request.point_sequence = points;
    request.metadata = parse_json(R"({"window": "cockpit"})");
    for (const core::diagnostic_privacy::ConsentView* view :
         {static_cast<const core::diagnostic_privacy::ConsentView*>(nullptr),
          static_cast<const core::diagnostic_privacy::ConsentView*>(&consent)}) {
      // On the second pass the splice is built after the first pass has already built the tree. It
      // still works because building a tree does not write the listener's JSON; if it did, the map
      // would count as written and the assertion below would fail.
      const Sent spliced = sent_spliced(adapter, request, view);
      ASSERT_TRUE(spliced.spliced) << "point " << points;
      ASSERT_EQ(where_they_part(spliced.text, sent_as_tree(adapter, request, view).text), "") << "point " << points;
    }
  }
  EXPECT_GT(points, 100);
}

// Counts objects and arrays, the value itself included, and gives 0 for a scalar. For {"a": [1,
// {}], "b": 2} that is the outer object, the list and the empty object, so 3.
std::size_t containers_in(const Json& value) {
  if (!value.is_object() && !value.is_array()) return 0;
  std::size_t count = 1;
  for (const Json& child : value) count += containers_in(child);
  return count;
}

// The privacy step's bounds hold for the spliced map as for its tree: a body at the container
// bound and one past it, and nesting at the depth bound and one past it, each refused by both
// or by neither.
TEST(TelemetryPointBodySplice, PrivacyBoundsCountTheSplicedMap) {
  using core::diagnostic_privacy::MAX_CONTAINERS;
  using core::diagnostic_privacy::MAX_DEPTH;
  const test::ScriptedFlight flight({.sim_rate = 4.0, .cruise_sec = 10.0});
  test::FlightTicks ticks(test::FlightSimulator::xplane, flight);
  // Held by shared pointer for the whole test, because the request stores only a plain pointer to
  // the sample.
  const std::shared_ptr<const core::TelemetrySample> sample = test::first_sample_in(ticks, test::ScriptedStage::cruise);
  const BackendPayloadAdapter adapter(ticks.monotonic_clock());
  TelemetryPointRequest request;
  request.session_id = "S-1";
  request.sample = sample.get();
  request.point_sequence = 1;
  request.metadata = Json::object();
  // The containers the projection visits: the stripped payload's, the marker it adds after left out.
  Json projected = *adapter.build_telemetry_point_body(request);
  ASSERT_FALSE(core::diagnostic_privacy::apply_to_envelope(projected, nullptr, 1.0).has_value());
  // Counted on a body whose metadata is an empty object, so that object is already part of the
  // number. The cases below only have to add what they put inside it.
  const std::size_t visited = containers_in(projected["payload"]) - 1;
  ASSERT_GT(visited, 500U);  // the map's entries and source lists are most of them

  // Adds count + 1 containers to those already visited: the list and its empty objects. With count
  // = MAX_CONTAINERS - visited - 1 the total is exactly MAX_CONTAINERS, and one more object goes
  // past it.
  const auto many_containers = [](std::size_t count) {
    Json metadata = Json::object();
    Json list = Json::array();
    for (std::size_t i = 0; i < count; ++i) list.push_back(Json::object());
    metadata["rows"] = std::move(list);
    return metadata;
  };
  // Makes depth arrays, one inside the other; a depth of 3 gives [[[]]]. As metadata is at depth
  // 1, the innermost array is at depth + 1, so MAX_DEPTH - 1 reaches the bound and MAX_DEPTH
  // passes it.
  const auto nested = [](std::size_t depth) {
    Json inner = Json::array();
    for (std::size_t i = 1; i < depth; ++i) inner = Json::array({std::move(inner)});
    Json metadata = Json::object();
    metadata["deep"] = std::move(inner);
    return metadata;
  };
  const struct {
    const char* name;
    Json metadata;
    bool refused;
  } cases[] = {
      {"at the container bound", many_containers(MAX_CONTAINERS - visited - 1), false},
      {"one past the container bound", many_containers(MAX_CONTAINERS - visited), true},
      {"at the depth bound", nested(MAX_DEPTH - 1), false},  // metadata at depth 1
      {"one past the depth bound", nested(MAX_DEPTH), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    request.metadata = c.metadata;
    const Sent tree = sent_as_tree(adapter, request, nullptr);
    const Sent spliced = sent_spliced(adapter, request, nullptr);
    // The flag is set for a refused point as well, so this shows that the refusal came from the
    // route with the map beside the body.
    ASSERT_TRUE(spliced.spliced);
    EXPECT_EQ(tree.refused.has_value(), c.refused);
    // Compares the messages too, not just whether there was a refusal, so both routes must fail
    // for the same stated reason.
    EXPECT_EQ(spliced.refused, tree.refused);
    EXPECT_EQ(where_they_part(spliced.text, tree.text), "");
  }
}

}  // namespace
}  // namespace flyvane_v2::integrations
