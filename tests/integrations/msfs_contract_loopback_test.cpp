// MSFS approach evidence from a connector on loopback to a loopback backend: the real
// listener receives recorded approach datagrams, the session runtime takes each published
// sample as the window's pipeline hands it over, and the dispatch hook sends its telemetry
// point and, at the end, a finish.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/listeners/msfs_udp_listener.hpp"
#include "flyvane_v2/core/session/event_payloads.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/integrations/backend_api.hpp"
#include "support/fake_backend.hpp"
#include "support/loopback_hook.hpp"
#include "support/msfs_connector_packets.hpp"
#include "support/time.hpp"
#include "support/udp_peer.hpp"

namespace flyvane_v2::integrations {
namespace {

class ContractLoopback : public ::testing::Test {
 protected:
  ContractLoopback() {
    core::MSFSUdpListenerOptions options;
    options.bind_host = "127.0.0.1";
    options.port = 0;
    options.automatic_fma_enabled = false;
    // The recorded datagrams left the connector at 14:40:00Z: 10 ms before they arrive.
    options.wall_clock = [] { return 1'797'000'000.01; };
    listener = std::make_unique<core::MSFSUdpTelemetryListener>(std::move(options));
    runtime.activate("sess-contract", "flt-contract");
    backend.script(test::kFinish, {{200, {}, R"({"status": "accepted"})"}});
  }
  ~ContractLoopback() override { (void)listener->stop(); }

  void SetUp() override {
    const Result<bool> started = listener->start();
    ASSERT_TRUE(started.ok()) << started.error().describe();
    to = {"127.0.0.1", static_cast<std::uint16_t>(listener->status().port)};
  }

  // Sends `packet` and waits until the listener has published its sample (the one whose
  // delivery has the packet's sequence); the session runtime then takes a copy of it, as
  // the window's poll does.
  std::shared_ptr<core::TelemetrySample> deliver(const Json& packet) {
    EXPECT_TRUE(connector.send(pyjson::dumps_compact(packet), to));
    const Json& sequence = packet["msfs_definition_delivery"]["sequence"];
    std::shared_ptr<const core::TelemetrySample> published;
    const bool arrived = test::eventually([&] {
      published = listener->latest_raw_sample();
      return published != nullptr && published->msfs_definition_delivery &&
             published->msfs_definition_delivery->value("sequence", Json(nullptr)) == sequence;
    });
    if (!arrived) return nullptr;
    auto sample = std::make_shared<core::TelemetrySample>(*published);
    (void)runtime.update_latest_sample(sample, listener->status().packet_count, std::nullopt, nullptr, {});
    return sample;
  }

  // Sends the sample's telemetry point and returns the body the backend received.
  Json send_point(const core::TelemetrySample& sample) {
    TelemetryPointRequest point;
    point.session_id = "sess-contract";
    point.flight_id = "flt-contract";
    point.sample = &sample;
    point.point_sequence = ++sequence;
    const Result<BackendDispatchResult> sent = hook->dispatch_telemetry_point(point);
    EXPECT_TRUE(sent.ok() && sent->status == BackendDispatchStatus::ACCEPTED) << (sent.ok() ? sent->transport_response.value_or(Json()).dump() : sent.error().describe());
    return last_body();
  }

  // Sends a finish whose last sample is `sample` and returns the body the backend received.
  Json send_finish(const core::TelemetrySample& sample) {
    const core::FlightSessionContext context{.session_id = "sess-contract", .flight_id = "flt-contract", .sim = "msfs"};
    core::FlightFinishedInputs inputs;
    inputs.session_context = &context;
    inputs.sample = &sample;
    inputs.timestamp = 1'797'000'100.0 + static_cast<double>(++finishes);  // each its own event
    const core::FlightFinishedPayload payload = core::EventPayloadBuilder().build_flight_finished_payload(inputs);
    EXPECT_EQ(hook->dispatch_flight_finished(&payload).status, BackendDispatchStatus::ACCEPTED);
    return last_body();
  }

  Json last_body() {
    const std::vector<test::RecordedRequest> requests = backend.requests();
    if (requests.empty()) return nullptr;
    // The raw frame binding stays in the client, whatever the body.
    EXPECT_EQ(requests.back().raw_body.find("msfs_frame_binding"), std::string::npos);
    return requests.back().body.value_or(Json(nullptr));
  }

  test::FakeBackend backend;
  std::shared_ptr<BackendDispatchHook> hook = test::loopback_dispatch_hook(backend.base_url(), "k-contract");
  std::unique_ptr<core::MSFSUdpTelemetryListener> listener;
  core::SessionTelemetryRuntimeState runtime{core::SessionRuntimeOptions{}};
  test::UdpPeer connector{"127.0.0.1", test::free_udp_port()};
  platform::Ipv4Address to{};
  std::int64_t sequence = 0;
  int finishes = 0;
};

TEST_F(ContractLoopback, BoundPointsCarryTheContractAndOnlyACurrentFrameDeclaresTheFinishClock) {
  std::vector<Json> packets = test::recorded_contract_packets("airliner_approach");
  ASSERT_EQ(packets.size(), 8U);
  std::vector<std::string> seen;
  std::shared_ptr<core::TelemetrySample> last;
  Json declared;
  for (std::size_t i = 0; i + 1 < packets.size(); ++i) {
    last = deliver(packets[i]);
    ASSERT_NE(last, nullptr) << "packet " << i;
    const Json body = send_point(*last);
    const Json& sample = body["payload"]["sample"];
    const bool contract = sample.contains("approach_source_contract");
    seen.push_back((*last->msfs_definition_delivery)["delivery_state"].get<std::string>() +
                   (contract ? " declared" : ""));
    if (contract) declared = sample;
  }
  // The runtime chain accepts a frame that follows an accepted one: from the second on.
  EXPECT_EQ(seen, (std::vector<std::string>{"DELIVERED", "DELIVERED declared", "DELIVERED declared",
                                            "DELIVERED declared", "DELIVERED declared", "DELIVERED declared",
                                            "DELIVERED declared"}));
  ASSERT_TRUE(declared.is_object());
  EXPECT_EQ(declared["approach_source_contract"], "simconnect_approach_v3");
  EXPECT_EQ(declared["measurement_clock_domain"], "client_session_logical_seconds_v1");
  EXPECT_EQ(declared["source_generation"], 3);
  const Json& ias = declared["field_freshness"]["ias_kts"];
  EXPECT_EQ(ias["source"], "AIRSPEED INDICATED");
  EXPECT_EQ(ias["fresh"], true);
  EXPECT_GT(ias["age_sec"].get<double>(), 0.0);
  EXPECT_LE(ias["age_sec"].get<double>(), 2.5);
  // Without the pilot's diagnostic consent the raw delivery block stays home too.
  EXPECT_FALSE(declared.contains("msfs_definition_delivery"));

  // The finish of a flight whose last frame is current declares the logical clock.
  EXPECT_EQ(send_finish(*last)["payload"]["metadata"]["measurement_clock_domain"],
            "client_session_logical_seconds_v1");

  // The connector pauses: the delivery is a discontinuity, nothing is declared.
  Json paused = packets.back();
  paused["msfs_definition_delivery"]["paused"] = true;
  paused["source_paused"] = true;
  last = deliver(paused);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ((*last->msfs_definition_delivery)["delivery_state"], "DISCONTINUITY");
  EXPECT_FALSE(send_point(*last)["payload"]["sample"].contains("approach_source_contract"));
  EXPECT_FALSE(send_finish(*last)["payload"]["metadata"].contains("measurement_clock_domain"));
}

}  // namespace
}  // namespace flyvane_v2::integrations
