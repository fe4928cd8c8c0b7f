// The runway geometry collector the window builds, over the real MSFS listener on
// 127.0.0.1: the fake connector's control port receives the command the collector sends
// through the window's control sender, the connector answers with a result block inside a
// telemetry packet, and the terminal summary reaches the fake backend through the real
// HTTP transport.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/integrations/backend_http_transport.hpp"
#include "flyvane_v2/launcher/diagnostics/runway_geometry_diagnostics_port.hpp"
#include "flyvane_v2/launcher/sources/udp_telemetry_listeners.hpp"
#include "support/fake_backend.hpp"
#include "support/json.hpp"
#include "support/msfs_connector_packets.hpp"
#include "support/temp_dir.hpp"
#include "support/time.hpp"
#include "support/udp_peer.hpp"

namespace flyvane_v2::launcher {
namespace {

namespace fs = std::filesystem;
namespace rgd = core::runway_geometry_diagnostics;

constexpr const char* kRunwayRoute = "/api/flyvane/v2/diagnostics/runway-geometry";

// The block is fixed apart from the request id, which is written in after parsing so that the
// answer names the very command the collector sent. The raw_record_count of 1 matches the single
// entry in raw_records.
Json result_block(const std::string& uuid) {
  Json block = test::parse_json(
      R"({"schema_version":"flyvane_v2.msfs_facility_runway_geometry_raw.v1","arrival_icao":"EDDF",)"
      R"("source_type":"msfs_facility_data","source_status":"available","captured_at":"2026-12-29T12:00:05Z",)"
      R"("raw_record_count":1,"raw_records":[{"primary_end":"07C","secondary_end":"25C","center_lat":50.0386,)"
      R"("center_lon":8.5608,"heading_raw_deg":69.0,"length_m":4000,"width_m":60,"surface":"asphalt"}],)"
      R"("request_lifecycle":{"terminal_outcome":"result_broadcast"}})");
  block["request_uuid"] = uuid;
  return block;
}

// Holds both ends of the loopback for one test. SetUp() starts the listener and binds the sender
// but leaves collector null, so a test calls build() before command_sent(), and answer() needs the
// id that command_sent() returned.
struct RunwayLoopback : ::testing::Test {
  test::TempDir dir{"runway_loopback"};
  test::FakeBackend backend;
  test::UdpPeer control;    // the connector's control port: the listener's port plus one
  test::UdpPeer connector;  // the connector's telemetry sender
  test::ConnectorPacketSource source;
  std::unique_ptr<TelemetryListenerPort> listener;
  std::shared_ptr<core::RunwayControlSender> sender = std::make_shared<core::RunwayControlSender>();
  std::unique_ptr<RunwayGeometryDiagnosticsPort> collector;
  // observation() reads session and arrival each time it is called, so a test that assigns a new
  // session id changes what the next observe() reports.
  std::optional<std::string> session = std::string("sess-1");
  std::optional<std::string> arrival = std::string("EDDF");
  // This is a running total for the whole test and is not reset when build() replaces the
  // collector, because the control peer outlives each collector.
  std::size_t commands = 0;  // command datagrams the control port has seen

  void SetUp() override {
    // The control peer already has its port, and the listener is placed one below it: with control
    // on 50001 the listener binds 50000, and its commands go to 50001.
    listener = make_msfs_udp_listener(
        MsfsListenerConfig{.bind_host = "127.0.0.1", .port = control.address().port - 1, .profile_name = "default"});
    const Result<bool> started = listener->start();
    ASSERT_TRUE(started.ok() && started.value());
    // The callback looks the listener up through the fixture at each call, so the listener must
    // still exist whenever the collector sends a command.
    sender->bind([this](std::string_view uuid, std::string_view icao, std::string_view stage) {
      return listener->capabilities().runway_control->request_runway_geometry(uuid, icao, stage);
    });
  }
  void TearDown() override {
    // The collector stops before the listener it sends through. It is null when a test ended
    // before build().
    if (collector) collector->stop();
    listener->stop(2.0);
  }
  void build(std::shared_ptr<integrations::BackendTransport> transport) {
    RunwayGeometryDiagnosticsConfig config{std::move(transport), nullptr, false, true,
                                           dir / "msfs_facilitydata_terminal_diagnostics.json"};
    rgd::CollectorOptions options;
    // Without a worker, queued work runs only when a test calls process_one_for_test(), so each
    // test decides when a command or an upload goes out and can check the state in between.
    options.start_worker = false;
    collector = std::make_unique<RunwayGeometryDiagnosticsPort>(config, std::move(options));
  }
  std::shared_ptr<integrations::HttpJsonBackendTransport> http_transport(int port) {
    integrations::HttpJsonBackendTransportOptions options;
    options.base_url = "http://127.0.0.1:" + std::to_string(port);
    options.api_key = "key-1";
    options.timeout_sec = 5.0;
    return std::make_shared<integrations::HttpJsonBackendTransport>(options);
  }
  // The payload is handed over by address, so the caller keeps the Json alive across the observe()
  // call, as command_sent() and answer() do with their locals.
  core::RunwayGeometryObservation observation(std::string phase, const Json* raw) {
    core::RunwayGeometryObservation o;
    o.session_active = true;
    o.session_id = session;
    o.flight_id = std::string("F-1");
    o.client_version = "2.1.0";
    o.simulator = "msfs";
    o.phase = std::move(phase);
    o.arrival_icao = arrival;
    o.aircraft = Json("A320");
    o.connector_generation = Json(7);
    o.connector_instance_id = "connector-alpha-01";
    o.msfs_request = sender;
    o.raw_payload = raw;
    return o;
  }
  // Sends the connector packet until the listener has published it; the published packet.
  std::optional<Json> publish(const Json& extra) {
    const platform::Ipv4Address to{"127.0.0.1", static_cast<std::uint16_t>(listener->snapshot()->status.port)};
    std::optional<Json> published;
    const bool arrived = test::within(5.0, [&] {
      // The listener elects a sender only after a few packets, each with a new sequence.
      (void)connector.send(pyjson::dumps_compact(source.next(extra)), to);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      const std::shared_ptr<const ListenerSnapshot> snapshot = listener->snapshot();
      const Json* payload = snapshot->payload.json();
      // Only a snapshot with this exact result block counts. In a test that answers several
      // requests, the packet of an earlier one is still published at first, but its block has
      // another request_uuid. The extra members must include the block, since it is read from a
      // const Json by key.
      if (payload == nullptr || member_or_null(*payload, rgd::RESULT_BLOCK_KEY) != extra[std::string(rgd::RESULT_BLOCK_KEY)]) {
        return false;
      }
      // The payload pointer belongs to the snapshot, which is released when this lambda returns,
      // so the packet is copied out.
      published = *payload;
      return true;
    });
    // A timeout is recorded here and the empty optional is returned, which answer() then asserts
    // on.
    EXPECT_TRUE(arrived);
    return published;
  }
  // Schedules the arrival stage and lets the collector send its command; the request id.
  std::string command_sent() {
    const Json none = Json::object();
    collector->observe(observation("approach", &none));
    EXPECT_TRUE(collector->collector().process_one_for_test());
    // The wait is for the total number of datagrams so far, not for one more: the first call waits
    // for 1, and the fifth row of the acknowledgement test waits for 5.
    const auto datagrams = control.wait_for(++commands);
    EXPECT_EQ(datagrams.size(), commands);
    // With a datagram missing, back() would give an earlier command or read an empty list, so the
    // id returned is empty instead.
    if (datagrams.size() < commands) return {};
    const Json command = test::parse_json(datagrams.back().bytes);
    EXPECT_EQ(command["arrival_icao"], "EDDF");
    EXPECT_EQ(command["capture_stage"], "arrival_context");
    return command["request_uuid"].get<std::string>();
  }
// Delivers the connector's answer as the window would: the published packet, observed.
  void answer(const std::string& uuid) {
    Json extra = Json::object();
    extra["TITLE"] = "A320";
    extra[std::string(rgd::RESULT_BLOCK_KEY)] = result_block(uuid);
    const std::optional<Json> packet = publish(extra);
    // This assertion leaves only answer(); the calling test carries on and fails at its own
    // checks.
    ASSERT_TRUE(packet);
    collector->observe(observation("cruise", &*packet));
  }
  Json record_of(const std::string& uuid) {
    // The summary is kept in a local because the loop refers into it. An id without a record gives
    // a null Json, which equals none of the expected strings.
    const Json summary = collector->readings().lifecycle_summary;
    for (const Json& record : summary["requests"]) {
      if (record["request_uuid"] == uuid) return record;
    }
    return Json();
  }
};

TEST_F(RunwayLoopback, FacilityDataResultTravelsFromTheConnectorToTheBackend) {
  backend.script(kRunwayRoute, {{200, {}, R"({"ok": true, "accepted": 1})"}});
  build(http_transport(backend.port()));
  const std::string uuid = command_sent();
  // The 36 characters are 32 hex digits and four hyphens. An empty id from a failed command_sent()
  // ends the test here.
  ASSERT_EQ(uuid.size(), 36u);
  answer(uuid);
  // Observing the answer already completes the record; the upload to the backend is a separate
  // piece of work, run by the next call.
  EXPECT_EQ(record_of(uuid)["terminal_outcome"], "source_completed");
  EXPECT_TRUE(collector->collector().process_one_for_test());  // the terminal upload
  const auto requests = backend.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, kRunwayRoute);
  ASSERT_TRUE(requests[0].body);
  Json body = *requests[0].body;
  EXPECT_EQ(body["snapshot_uuid"], uuid);
  EXPECT_EQ(body["source_snapshot"]["terminal_summary"]["terminal_status"], "success");
  core::RunwayGeometryReadings readings = collector->readings();
  EXPECT_EQ(record_of(uuid)["terminal_upload_state"], "accepted");
  EXPECT_EQ(readings.diagnostics["runway_diag_snapshots_sent"], 1);
  EXPECT_EQ(readings.trust_summary["decision_count"], 1);
  // A replaced listener leaves the sender unbound: the next request is refused at once.
  sender->release();
  session = std::string("sess-2");
  const Json none = Json::object();
  collector->observe(observation("approach", &none));
  EXPECT_TRUE(collector->collector().process_one_for_test());
  Json summary = collector->readings().lifecycle_summary;
  // The refused request is the last record but one, so it is indexed from the end; with fewer than
  // two records the unsigned subtraction would wrap.
  const Json& refused = summary["requests"][summary["requests"].size() - 2];
  EXPECT_EQ(refused["terminal_status"], "control_unavailable");
  EXPECT_EQ(refused["terminal_reason"], "control_callback_unavailable");
}

TEST_F(RunwayLoopback, BackendAnswersThroughTheHttpTransportMeetTheAcknowledgementTable) {
  struct Row {
    const char* name;
    std::vector<test::ReplyScript> replies;
    bool closed_port;
    const char* state;
    std::size_t attempts;
  };
  const Row rows[] = {
      {"500 then accepted", {{500, {}, R"({"error":"busy"})"}, {200, {}, R"({"accepted": 1})"}}, false, "accepted", 2},
      {"404", {{404, {}, "{}"}}, false, "rejected_by_server", 1},
      {"duplicate", {{200, {}, R"({"duplicate": true, "accepted": 0})"}}, false, "duplicate", 1},
      {"no acknowledgement", {{200, {}, R"({"stored": true})"}}, false, "unacknowledged_response", 1},
      // The transport answers a refused connection with a retryable failure row.
      {"closed port", {}, true, "failed_transport_response", 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new server for each row makes requests().size() count that row's uploads alone.
    test::FakeBackend server;
    if (!row.replies.empty()) server.script(kRunwayRoute, row.replies);
    if (collector) collector->stop();
    build(http_transport(row.closed_port ? test::closed_port() : server.port()));
    // The row name keeps the session ids apart, for example "sess-404", so each row opens a
    // session of its own on the shared listener.
    session = std::string("sess-") + row.name;
    const std::string uuid = command_sent();
    answer(uuid);
    // Runs the work until none is left, so that any retry is finished before the upload state is
    // read. In the first row the 500 reply is followed by a second send, which gets the accepting
    // reply.
    while (collector->collector().process_one_for_test()) {
    }
    EXPECT_EQ(record_of(uuid)["terminal_upload_state"], row.state);
    // The closed port row never reaches this server, so its attempts value is not compared.
    if (!row.closed_port) {
      EXPECT_EQ(server.requests().size(), row.attempts);
    }
  }
}

}  // namespace
}  // namespace flyvane_v2::launcher
