#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/listeners/xplane_listener_collaborators.hpp"
#include "flyvane_v2/core/listeners/xplane_udp_listener.hpp"
#include "flyvane_v2/core/listeners/xplane_udp_listener_planning.hpp"
#include "flyvane_v2/core/profiles/profile_loader.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "support/little_endian.hpp"
#include "support/profiles_fixture.hpp"
#include "support/udp_peer.hpp"

namespace flyvane_v2::core {
namespace {

class QuietObserver : public XPlaneSensorAuditObserver {
 public:
  explicit QuietObserver(std::shared_ptr<const SensorAuditSubscriptionView> catalog) : catalog_(std::move(catalog)) {}
  std::shared_ptr<const SensorAuditSubscriptionView> catalog() const override { return catalog_; }
  bool active() const override { return false; }
  bool start() override { return false; }
  void finish(std::string_view) override {}
  void observe_payload(const Json&, const XPlaneObservedFreshness&, std::int64_t, std::int64_t,
                       std::optional<std::string_view>) override {
    observed.fetch_add(1);
  }
  std::atomic<int> observed{0};

 private:
  std::shared_ptr<const SensorAuditSubscriptionView> catalog_;
};

// A started listener on loopback with a simulator peer that has taken its subscriptions,
// and a stream of core datagrams to it.
struct StreamRig {
  StreamRig() {
    profiles.profile("default", R"({"name": "default"})");
    xplane.set_receive_buffer(4 << 20);
    XPlaneUdpListenerOptions options;
    options.bind_host = Json("127.0.0.1");
    options.port = Json(0);
    options.sim_port = Json(xplane.address().port);
    options.profile_loader = std::make_shared<ProfileLoader>(profiles.dir());
    options.automatic_fma_enabled = false;
    listener = std::make_unique<XPlaneUdpTelemetryListener>(std::move(options));
    started = listener->start().ok();
    if (!started) return;
    plan = listener->subscription_plan();
    to = {"127.0.0.1", static_cast<std::uint16_t>(listener->status().port)};
    (void)xplane.wait_for(plan->entries.size());
  }
  std::uint32_t index(std::string_view dataref) const {
    return static_cast<std::uint32_t>(plan->find(dataref)->index);
  }
  // Up to 200 datagrams a millisecond apart, until `done` is set.
  void stream(const std::atomic<bool>& done) {
    for (int i = 0; i < 200 && !done.load(); ++i) {
      const std::string datagram = "RREF," + test::le32(index("sim/flightmodel/position/latitude")) +
                                   test::le_float(50.0F + static_cast<float>(i) * 0.001F) +
                                   test::le32(index("sim/flightmodel/position/longitude")) + test::le_float(8.0F) +
                                   test::le32(index("sim/time/total_running_time_sec")) +
                                   test::le_float(100.0F + static_cast<float>(i));
      xplane.send(datagram, to);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // The whole stream on a thread of its own; `finished` is set after its last datagram.
  std::thread stream_in_background(std::atomic<bool>& finished) {
    return std::thread([this, &finished] {
      const std::atomic<bool> never{false};
      stream(never);
      finished = true;
    });
  }
  test::TempProfilesDir profiles;
  test::UdpPeer xplane{"127.0.0.1"};
  std::unique_ptr<XPlaneUdpTelemetryListener> listener;
  bool started = false;
  std::shared_ptr<const xplane_listener::XPlaneSubscriptionPlan> plan;
  platform::Ipv4Address to{};
};

// The window polls, replans and finally stops while the receive thread decodes a stream;
// every published sample belongs to one packet and the stop ends the thread.
TEST(XPlaneListenerThreads, ConcurrentPollingReplanAndStopDuringPassOfAStream) {
  StreamRig rig;
  ASSERT_TRUE(rig.started);
  XPlaneUdpTelemetryListener& listener = *rig.listener;

  std::atomic<bool> done{false};
  std::thread sender([&] { rig.stream(done); });
  auto catalog = std::make_shared<SensorAuditSubscriptionView>();
  catalog->sources = {{"xplane", "audit/a", "dataref", true, 2.0}};
  auto observer = std::make_shared<QuietObserver>(catalog);
  for (int i = 0; i < 50; ++i) {
    const XPlaneUdpListenerStatus status = listener.status();
    const auto sample = listener.latest_sample();
    const auto payload = listener.latest_payload();
    if (sample != nullptr && payload) {
      EXPECT_TRUE(payload->contains("lat"));
    }
    (void)listener.identity_summary();
    (void)listener.rref_load_diagnostics();
    (void)listener.landing_evidence_samples_since(0);
    (void)listener.drain_logs();
    if (i == 10) {
      EXPECT_FALSE(listener.set_sensor_audit(observer).has_value());
    }
    if (i == 30) {
      EXPECT_FALSE(listener.set_sensor_audit(nullptr).has_value());
    }
    EXPECT_GE(status.packet_count, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(listener.stop());
  done = true;
  sender.join();
  EXPECT_FALSE(listener.running());
  EXPECT_EQ(listener.status().packet_count, 0);
}

// Each re-plan retires the other audit row's index while the receive thread assembles payloads
// from the cached observations: the retired values leave the cache without a second writer.
TEST(XPlaneListenerThreads, ConcurrentReplansRetireIndicesDuringPassOfAStream) {
  StreamRig rig;
  ASSERT_TRUE(rig.started);
  XPlaneUdpTelemetryListener& listener = *rig.listener;

  // Every datagram also carries the indices the re-plans will give the audit rows (each new
  // dataref goes above the highest), so each retired index has a cached value to drop.
  std::uint32_t highest = 0;
  for (const auto& entry : rig.plan->entries) highest = std::max(highest, static_cast<std::uint32_t>(entry.index));
  std::atomic<bool> done{false};
  std::thread sender([&] {
    for (int i = 0; i < 400 && !done.load(); ++i) {
      std::string datagram = "RREF," + test::le32(rig.index("sim/flightmodel/position/latitude")) +
                             test::le_float(50.0F) + test::le32(rig.index("sim/time/total_running_time_sec")) +
                             test::le_float(100.0F + static_cast<float>(i));
      for (std::uint32_t extra = highest + 1; extra <= highest + 61; ++extra) {
        datagram += test::le32(extra) + test::le_float(1.0F);
      }
      rig.xplane.send(datagram, rig.to);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::shared_ptr<QuietObserver> observers[2];
  for (int which = 0; which < 2; ++which) {
    auto catalog = std::make_shared<SensorAuditSubscriptionView>();
    catalog->sources = {{"xplane", which == 0 ? "audit/a" : "audit/b", "dataref", true, 2.0}};
    observers[which] = std::make_shared<QuietObserver>(catalog);
  }
  for (int i = 0; i < 60; ++i) {
    EXPECT_FALSE(listener.set_sensor_audit(observers[i % 2]).has_value());
    (void)listener.rref_load_diagnostics();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const auto plan = listener.subscription_plan();
  EXPECT_NE(plan->find(std::string_view("audit/b")), nullptr);
  EXPECT_EQ(plan->find(std::string_view("audit/a")), nullptr);
  EXPECT_TRUE(listener.stop());
  done = true;
  sender.join();
}

// A reader polling while the receive thread publishes a stream: each read holds the sample,
// payload, diagnostics and count of one datagram, and the status built from that datagram.
TEST(XPlaneListenerThreads, ConcurrentReadsPairTheSampleAndPayloadOfOneDatagram) {
  StreamRig rig;
  ASSERT_TRUE(rig.started);
  XPlaneUdpTelemetryListener& listener = *rig.listener;

  std::atomic<bool> done{false};
  std::thread sender = rig.stream_in_background(done);
  std::set<std::int64_t> datagrams_seen;
  int torn = 0;
  while (!done.load()) {
    const XPlaneListenerRead read = listener.read();
    const XPlaneListenerSnapshot& seen = *read.published;
    if (seen.sample == nullptr) {
      if (seen.payload != nullptr || seen.diagnostics != nullptr || seen.packet_count != 0) ++torn;
      continue;
    }
    // Latitude and number of the datagram, as the payload and the sample each carry them.
    const Json& body = seen.payload->body();
    const Json* number = find_entry(body, "listener_packet_sequence");
    const Json* lat = find_entry(body, "lat");
    const bool one = number != nullptr && number->is_number_integer() &&
                     number->get<std::int64_t>() == seen.packet_count &&
                     seen.sample->listener_packet_sequence == seen.packet_count &&
                     read.status.packet_count == seen.packet_count && read.status.has_sample &&
                     lat != nullptr && lat->is_number() && seen.sample->lat == lat->get<double>() &&
                     seen.diagnostics != nullptr;
    if (!one) ++torn;
    datagrams_seen.insert(seen.packet_count);
  }
  sender.join();
  EXPECT_EQ(torn, 0);
  EXPECT_GT(datagrams_seen.size(), 1U);  // the reads spanned the stream
  EXPECT_TRUE(listener.stop());
}

// Readers on two threads ask for the published payload as JSON while the receive thread
// publishes: each payload's JSON is written once and the sample's map is that JSON's.
TEST(XPlaneListenerThreads, ConcurrentReadersShareThePayloadJsonWrittenOnce) {
  StreamRig rig;
  ASSERT_TRUE(rig.started);
  XPlaneUdpTelemetryListener& listener = *rig.listener;

  std::atomic<bool> done{false};
  std::thread sender = rig.stream_in_background(done);
  std::atomic<int> shared_maps{0};
  std::atomic<int> faults{0};
  const auto reader = [&] {
    while (!done.load()) {
      const std::shared_ptr<const TelemetrySample> sample = listener.latest_sample();
      const std::shared_ptr<const Json> payload = listener.shared_latest_payload();
      if (payload != nullptr && (!payload->contains("_field_freshness_summary") ||
                                 !(*payload)["_field_freshness"].contains("sim/flightmodel/position/latitude"))) {
        faults.fetch_add(1);
      }
      if (sample == nullptr) continue;
      const Json& map = *sample->field_freshness;
      if (!map.is_object() || &*sample->field_freshness != &map) faults.fetch_add(1);
      const std::shared_ptr<const Json> again = listener.shared_latest_payload();
      // The same payload read twice shares one JSON, and the sample read from it shares its map.
      if (again == payload && again != nullptr && listener.latest_sample() == sample) {
        if (&(*again)["_field_freshness"] != &map) faults.fetch_add(1);
        shared_maps.fetch_add(1);
      }
    }
  };
  std::thread first(reader);
  std::thread second(reader);
  first.join();
  second.join();
  sender.join();
  EXPECT_TRUE(listener.stop());
  EXPECT_EQ(faults.load(), 0);
}

}  // namespace
}  // namespace flyvane_v2::core
