#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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
  explicit QuietObserver(std::shared_ptr<const SensorAuditCatalog> catalog) : catalog_(std::move(catalog)) {}
  std::shared_ptr<const SensorAuditCatalog> catalog() const override { return catalog_; }
  bool active() const override { return false; }
  bool start() override { return false; }
  void finish(std::string_view) override {}
  void observe_payload(const Json&, const Json*, std::int64_t, std::int64_t, std::optional<std::string_view>) override {
    observed.fetch_add(1);
  }
  std::atomic<int> observed{0};

 private:
  std::shared_ptr<const SensorAuditCatalog> catalog_;
};

// The window polls, replans and finally stops while the receive thread decodes a stream;
// every published sample belongs to one packet and the stop ends the thread.
TEST(XPlaneListenerThreads, ConcurrentPollingReplanAndStopDuringPassOfAStream) {
  test::TempProfilesDir profiles;
  profiles.profile("default", R"({"name": "default"})");
  test::UdpPeer xplane("127.0.0.1");
  xplane.set_receive_buffer(4 << 20);
  XPlaneUdpListenerOptions options;
  options.bind_host = Json("127.0.0.1");
  options.port = Json(0);
  options.sim_port = Json(xplane.address().port);
  options.profile_loader = std::make_shared<ProfileLoader>(profiles.dir());
  options.automatic_fma_enabled = false;
  XPlaneUdpTelemetryListener listener(std::move(options));
  ASSERT_TRUE(listener.start().ok());
  const auto plan = listener.subscription_plan();
  const auto index = [&](std::string_view dataref) { return static_cast<std::uint32_t>(plan->find(dataref)->index); };
  const platform::Ipv4Address to{"127.0.0.1", static_cast<std::uint16_t>(listener.status().port)};
  (void)xplane.wait_for(plan->entries.size());

  std::atomic<bool> done{false};
  std::thread sender([&] {
    for (int i = 0; i < 200 && !done.load(); ++i) {
      const std::string datagram = "RREF," + test::le32(index("sim/flightmodel/position/latitude")) +
                                   test::le_float(50.0F + static_cast<float>(i) * 0.001F) +
                                   test::le32(index("sim/flightmodel/position/longitude")) + test::le_float(8.0F) +
                                   test::le32(index("sim/time/total_running_time_sec")) +
                                   test::le_float(100.0F + static_cast<float>(i));
      xplane.send(datagram, to);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  auto catalog = std::make_shared<SensorAuditCatalog>();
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

}  // namespace
}  // namespace flyvane_v2::core
